// The service screen's own commands: its menus, the settings window, the
// path setting and the tool buttons. The terminal, the port buttons and the
// upgrade steps behind it live in their subsystems (link, flash, protocols).
#pragma once

#include <string>

#include "ui/Controls.h"

namespace nvx::app {
class System;
}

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
};

class ServiceScreen {
public:
    explicit ServiceScreen(app::System& sys) : m_sys(sys) {}

    void show();
    void hide();

    void settings_Click();      // "&Settings...": fill and show the window
    void settingsOk_Click();    // store the window's choices in the settings
    void settingsCancel_Click();
    void Command9_Click();      // "SetPath"
    // A Transfers menu item other than the two Kermit ones.
    void transferItem_Click(const std::string& caption);

    SettingsWindowModel settingsWindow;

private:
    app::System& m_sys;
};

}  // namespace nvx::ui
