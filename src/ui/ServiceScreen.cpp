#include "ui/ServiceScreen.h"

#include <string>

#include "app/System.h"

namespace nvx::ui {

namespace {

// The stop-bit list reads "1", "1.5", "2"; the settings count 1 one, 2 two,
// 3 one and a half.
constexpr int kStopBitsCode[] = {1, 3, 2};

int stopBitsIndex(int code) { return code == 3 ? 1 : code == 2 ? 2 : 0; }

// The speed as typed: digits only, or -1.
long typedSpeed(const std::string& text) {
    size_t b = text.find_first_not_of(' ');
    size_t e = text.find_last_not_of(' ');
    if (b == std::string::npos || e - b > 8) return -1;
    long v = 0;
    for (size_t i = b; i <= e; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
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
    m_sys.form1.screen.loaded = true;
    m_sys.form1.screen.visible = true;
}

void ServiceScreen::hide() { m_sys.form1.screen.visible = false; }

void ServiceScreen::settings_Click() {
    auto& s = m_sys.settings;
    auto& w = settingsWindow;
    w.Option1.checked = s.TAPI_SELECT != 0;
    w.Option2.checked = !w.Option1.checked;
    w.Option3.checked = s.TAPI_CONNECTION_MODE == 1;
    w.Option4.checked = s.TAPI_CONNECTION_MODE == 2;
    w.Option5.checked = !w.Option3.checked && !w.Option4.checked;
    if (w.Option5.checked) s.TAPI_CONNECTION_MODE = 3;
    if (!s.TAPI_PHONE.empty()) w.Text1.text = s.TAPI_PHONE;
    w.cboSpeed.text = std::to_string(s.Speed);
    w.cboParity.selected = s.Parity >= 1 && s.Parity <= 5 ? s.Parity - 1 : 0;
    w.cboDataBits.selected = s.DataBits >= 5 && s.DataBits <= 8 ? s.DataBits - 5 : 3;
    w.cboStopBits.selected = stopBitsIndex(s.StopBits);
    w.cboFlowControl.selected = s.FlowControl >= 0 && s.FlowControl <= 2 ? s.FlowControl : 2;
    w.screen.touch();
    w.screen.loaded = true;
    w.screen.visible = true;
}

void ServiceScreen::settingsOk_Click() {
    auto& s = m_sys.settings;
    auto& w = settingsWindow;
    const std::string problem = lineSettingsProblem(w);
    if (!problem.empty()) {
        m_sys.svc.dialogs.message(problem, Buttons::OK, Icon::Exclamation,
                                  "Communications Settings");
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
    w.screen.visible = false;
}

void ServiceScreen::settingsCancel_Click() { settingsWindow.screen.visible = false; }

void ServiceScreen::Command9_Click() {
    const auto answer =
        m_sys.svc.dialogs.inputBox({"Please enter new path!  (C:\\.....)", "", false, ""});
    const std::string path = answer.value_or("");
    m_sys.found.BivexFolder = path;
    m_sys.found.HelionFolder = path;
    m_sys.found.QuorvaFolder = path;
    m_sys.svc.dialogs.message("New default path is: " + path);
}

void ServiceScreen::transferItem_Click(const std::string& caption) {
    std::string name = caption;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0)
        name.resize(name.size() - 3);
    m_sys.svc.dialogs.message(
        name +
            " is not available in this version of the program. Use Kermit Send or "
            "Kermit Receive instead.",
        Buttons::OK, Icon::Information);
    m_sys.timers.Timer1.stop();
}

}  // namespace nvx::ui
