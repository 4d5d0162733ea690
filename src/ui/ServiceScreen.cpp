/*
 * Carries out the service screen's commands by moving values between the stored settings, the
 * settings window's model and the dialogs. Opening the window copies the settings into its
 * controls, with a fallback where a number has no list entry; pressing OK checks the whole window
 * first and only then writes back. The protocol folder is kept as a Windows path, and a host path
 * beside it is derived again on each change. The Transfers menu hands its caption to the transfer
 * windows and shows a message when none of them knows it.
 */
#include "ui/ServiceScreen.h"

#include <cctype>
#include <string>

#include "platform/Text.h"
#include "ui/TransferWindow.h"

namespace nvx::ui {

namespace {

// The stop-bit list reads "1", "1.5", "2"; the settings count 1 one, 2 two,
// 3 one and a half.
constexpr int kStopBitsCode[] = {1, 3, 2};

// The inverse of kStopBitsCode: code 3 is row 1 ("1.5"), code 2 is row 2 ("2"), and other codes
// fall back to row 0. Change both together, or a stored value comes back as another choice.
int stopBitsIndex(int code) { return code == 3 ? 1 : code == 2 ? 2 : 0; }

// The speed as typed: digits only, or -1.
long typedSpeed(const std::string& text) {
    size_t b = text.find_first_not_of(' ');
    size_t e = text.find_last_not_of(' ');
    // Blank text gives npos and is refused. The span limit lets through at most nine characters,
    // so v cannot pass 999,999,999 and fits even a 32-bit long.
    if (b == std::string::npos || e - b > 8) return -1;
    long v = 0;
    for (size_t i = b; i <= e; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The backslash is required, so "C:" and "C:incoming" do not pass. settingsOk_Click relies on the
// three characters when it cuts out the drive.
bool hasDrive(const std::string& s) {
    return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
           s[2] == '\\';
}

// The protocol folder as one Windows path: the directory when it names its
// drive, else the directory below the drive.
std::string protocolFolderOf(const std::string& drive, const std::string& dir) {
    if (dir.size() >= 2 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':')
        return dir;
    std::string root = drive.size() >= 1 && std::isalpha(static_cast<unsigned char>(drive[0]))
                           ? std::string(1, drive[0]) + ":\\"
                           : std::string("C:\\");
    size_t b = 0;
    while (b < dir.size() && (dir[b] == '\\' || dir[b] == '/')) ++b;
    // Leading separators are dropped because root already ends in one: drive "D:\" with
    // "\incoming" gives "D:\incoming", and two empty settings give "C:\".
    return root + dir.substr(b);
}

bool picked(const ListControl& l) {
    return l.selected >= 0 && l.selected < static_cast<int>(l.items.size());
}

}  // namespace

std::string lineSettingsProblem(const SettingsWindowModel& w) {
    const long speed = typedSpeed(w.cboSpeed.text);
    // CCOMM.INI holds 300 to 256000; anything else would come back as 19200.
    if (speed < 300 || speed > 256000)
        return "The speed must be a whole number of bits per second from 300 to 256000.";
    // This must come before the codes are worked out: an unpicked list may hold -1, which would
    // index kStopBitsCode outside its bounds.
    if (!picked(w.cboParity) || !picked(w.cboDataBits) || !picked(w.cboStopBits) ||
        !picked(w.cboFlowControl))
        return "Choose the parity, data bits, stop bits and flow control.";
    // A UART's longer stop bit is one and a half bits long with five data
    // bits and two bits long with more.
    const int dataBits = 5 + w.cboDataBits.selected;
    const int stopBits = kStopBitsCode[w.cboStopBits.selected];
    if (stopBits == 3 && dataBits != 5) return "One and a half stop bits go with 5 data bits only.";
    if (stopBits == 2 && dataBits == 5)
        return "With 5 data bits the stop bits are 1 or 1.5, not 2.";
    return {};
}

void ServiceScreen::show() {
    m_parts.form1.screen.loaded = true;
    m_parts.form1.screen.visible = true;
}

void ServiceScreen::hide() { m_parts.form1.screen.visible = false; }

void ServiceScreen::settings_Click() {
    auto& s = m_parts.settings;
    auto& w = settingsWindow;
    w.Option1.checked = s.TAPI_SELECT != 0;
    w.Option2.checked = !w.Option1.checked;
    w.Option3.checked = s.TAPI_CONNECTION_MODE == 1;
    w.Option4.checked = s.TAPI_CONNECTION_MODE == 2;
    w.Option5.checked = !w.Option3.checked && !w.Option4.checked;
    // A mode other than 1 or 2 becomes 3 in the settings at once, before OK is pressed.
    if (w.Option5.checked) s.TAPI_CONNECTION_MODE = 3;
    // An empty stored number leaves the box as it is, so text already there stays.
    if (!s.TAPI_PHONE.empty()) w.Text1.text = s.TAPI_PHONE;
    w.cboSpeed.text = std::to_string(s.Speed);
    // The codes 1 to 5 map to rows 0 to 4. Values outside a list's range select "none" for parity,
    // 8 data bits and "none" for flow control.
    w.cboParity.selected = s.Parity >= 1 && s.Parity <= 5 ? s.Parity - 1 : 0;
    w.cboDataBits.selected = s.DataBits >= 5 && s.DataBits <= 8 ? s.DataBits - 5 : 3;
    w.cboStopBits.selected = stopBitsIndex(s.StopBits);
    w.cboFlowControl.selected = s.FlowControl >= 0 && s.FlowControl <= 2 ? s.FlowControl : 2;
    w.chkZmodemReceiveDetect.checked = s.ZMODEM_RECEIVE_DETECT;
    w.chkZmodemCrash.checked = s.ZMODEM_CRASH;
    w.chkSendCrlf.checked = s.SEND_CRLF_WITH_CR != 0;
    w.chkDebug.checked = s.Debug;
    protocolFolderChanged(protocolFolderOf(s.PROTOCOL_DRIVE, s.PROTOCOL_DIRECTORY));
    w.screen.touch();
    w.screen.loaded = true;
    w.screen.visible = true;
}

void ServiceScreen::settingsOk_Click() {
    auto& s = m_parts.settings;
    auto& w = settingsWindow;
    std::string problem = lineSettingsProblem(w);
    const std::string folder = w.txtProtocolFolder.text;
    if (problem.empty() && !hasDrive(folder))
        problem = "The protocol folder must be a path on a drive, such as C:\\incoming.";
    // Nothing has been stored yet, so a refusal leaves the settings whole and the window open for
    // correction.
    if (!problem.empty()) {
        m_parts.dialogs.message(problem, Buttons::OK, Icon::Exclamation, "Communications Settings");
        return;
    }
    s.Speed = static_cast<int32_t>(typedSpeed(w.cboSpeed.text));
    s.Parity = w.cboParity.selected + 1;
    s.DataBits = w.cboDataBits.selected + 5;
    s.StopBits = kStopBitsCode[w.cboStopBits.selected];
    s.FlowControl = w.cboFlowControl.selected;
    s.TAPI_SELECT = w.Option1.checked ? 1 : 0;
    s.TAPI_CONNECTION_MODE = w.Option3.checked ? 1 : w.Option4.checked ? 2 : 3;
    s.TAPI_PHONE = w.Text1.text;
    s.ZMODEM_RECEIVE_DETECT = w.chkZmodemReceiveDetect.checked;
    s.ZMODEM_CRASH = w.chkZmodemCrash.checked;
    s.SEND_CRLF_WITH_CR = w.chkSendCrlf.checked ? 1 : 0;
    s.Debug = w.chkDebug.checked;
    s.PROTOCOL_DIRECTORY = folder;
    // For "C:\incoming" the drive becomes "C:\" while the directory keeps the full path;
    // protocolFolderOf then returns the directory unchanged at the next opening.
    s.PROTOCOL_DRIVE = folder.substr(0, 3);
    w.screen.visible = false;
}

void ServiceScreen::protocolFolderChanged(const std::string& windowsPath) {
    auto& w = settingsWindow;
    w.txtProtocolFolder.text = windowsPath;
    w.lblProtocolFolderHost.text =
        hasDrive(windowsPath) ? "That is " + m_parts.paths.toHost(windowsPath) : std::string();
    w.screen.touch();
}

void ServiceScreen::protocolFolderChosen(const std::string& hostPath) {
    // CCOMM.INI holds the folder in its Windows form, in the program's code
    // page: a folder outside the drives, or named in letters the code page
    // lacks, cannot be stored.
    const std::string windows = m_parts.paths.toWindows(hostPath);
    // A '?' that appears only in the converted path marks a letter that was replaced, so the
    // result would name a different folder.
    const bool lost =
        windows.find('?') != std::string::npos && hostPath.find('?') == std::string::npos;
    if (windows.empty() || lost) {
        m_parts.dialogs.message(
            platform::utf8ToCp1252(hostPath) +
                " cannot be the protocol folder: CCOMM.INI can name only a folder below one of "
                "the program's drives (drive C is " +
                platform::utf8ToCp1252(m_parts.paths.driveRoot('C')) +
                ") whose name uses Western European letters.",
            Buttons::OK, Icon::Exclamation, "Communications Settings");
        return;
    }
    protocolFolderChanged(windows);
}

void ServiceScreen::settingsCancel_Click() { settingsWindow.screen.visible = false; }

void ServiceScreen::Command9_Click() {
    const auto answer =
        m_parts.dialogs.inputBox({"Please enter new path!  (C:\\.....)", "", false, ""});
    const std::string path = answer.value_or("");
    m_parts.found.BivexFolder = path;
    m_parts.found.HelionFolder = path;
    m_parts.found.QuorvaFolder = path;
    m_parts.dialogs.message("New default path is: " + path);
}

void ServiceScreen::transferItem_Click(const std::string& caption) {
    if (m_parts.transferWindows.open(caption)) {
        // Timer1 stops on both outcomes: here once the window is open, below after the message.
        m_parts.timers.Timer1.stop();
        return;
    }
    std::string name = caption;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0)
        name.resize(name.size() - 3);
    m_parts.dialogs.message(
        name +
            " is not available in this version of the program. Use Kermit Send or "
            "Kermit Receive instead.",
        Buttons::OK, Icon::Information);
    m_parts.timers.Timer1.stop();
}

}  // namespace nvx::ui
