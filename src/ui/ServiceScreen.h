// The service screen's own commands: its menus, the settings window, the
// path setting and the tool buttons. The terminal, the port buttons and the
// upgrade steps behind it live in their subsystems (link, flash, protocols).
#pragma once

#include <string>

#include "link/CommSettings.h"
#include "link/Line.h"
#include "platform/Paths.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/SharedState.h"

namespace nvx::ui {

// The communications settings window of "&Settings...".
struct SettingsWindowModel {
    ScreenState screen{"Communications Settings"};
    Control Option1{"Telephony (TAPI)"};
    Control Option2{"Serial port or modem"};
    Control Option3{"NULL_MODEM (direct cable)"};
    Control Option4{"AUTO_ANSWER"};
    Control Option5{"DIAL"};
    Control Text1{""};  // phone number
    // The serial line. Speed is typed or picked; the others are picked from
    // what the serial layer can set. The port takes them at its next opening.
    Control cboSpeed{"9600"};
    ListControl cboParity{{"none", "odd", "even", "mark", "space"}};
    ListControl cboDataBits{{"5", "6", "7", "8"}};
    ListControl cboStopBits{{"1", "1.5", "2"}};
    ListControl cboFlowControl{{"hardware (RTS/CTS)", "software (XON/XOFF)", "none"}};
    Control lblLineNote{
        "Speed, parity, data bits, stop bits and flow control take effect the next "
        "time the port is opened."};
    // Transfers and the terminal.
    Control chkZmodemReceiveDetect{
        "Receive at once when the cycler starts a ZMODEM send at the terminal"};
    Control chkZmodemCrash{"ZMODEM: resume an interrupted file where it stopped"};
    Control chkSendCrlf{"End command lines with CR LF (off: CR alone)"};
    Control chkDebug{"Debug: keep logs of the Kermit and telephony libraries"};
    // The transfer windows' receive folder, as CCOMM.INI holds it ("C:\incoming");
    // the bare root of drive C means the Kermit receive folder.
    Control txtProtocolFolder{"C:\\"};
    Control lblProtocolFolderHost{"", true, true, false, true};  // where that is on this computer
};

// Why the line chosen in the settings window cannot be used, or empty when
// it can.
std::string lineSettingsProblem(const SettingsWindowModel& w);

class TransferWindows;

class ServiceScreen {
public:
    // What the screen shows and stores, the seams it asks through and the
    // transfer windows its Transfers menu opens.
    struct Parts {
        Form1Model& form1;
        link::CommSettings& settings;
        SearchResults& found;
        link::Timers& timers;
        Dialogs& dialogs;
        platform::PathMap& paths;
        TransferWindows& transferWindows;
    };
    explicit ServiceScreen(Parts parts) : m_parts(parts) {}

    void show();
    void hide();

    void settings_Click();  // "&Settings...": fill and show the window
    // Store the window's choices in the settings; a line the serial layer
    // cannot set is refused with a message and the window stays open.
    void settingsOk_Click();
    void settingsCancel_Click();
    // A folder picked for the protocol folder (a host path): shown in its
    // Windows form, or refused with a message when it has none.
    void protocolFolderChosen(const std::string& hostPath);
    // The protocol folder text was edited: shows where it lies.
    void protocolFolderChanged(const std::string& windowsPath);
    void Command9_Click();  // "SetPath"
    // A Transfers menu item other than the two Kermit ones.
    void transferItem_Click(const std::string& caption);

    SettingsWindowModel settingsWindow;

private:
    Parts m_parts;
};

}  // namespace nvx::ui
