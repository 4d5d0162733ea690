// The life of the program: the start-up sequence run by loading the
// service screen, the two ways of ending (ShutDown and the Exit command),
// and the Options menu's two toggles.
#pragma once

namespace nvx::app {

class System;

inline constexpr const char* kAdvancedModeFile =
    "C:\\Program Files\\Norvane\\NVX\\advancedmode.txt";

class Lifecycle {
public:
    explicit Lifecycle(System& sys) : m_sys(sys) {}

    // Loading Form1: settings, optional connect, the hidden windows, Main,
    // and the warning when no port has been chosen yet.
    void Form1_Load();
    // Ends the program; `cancel` is the unload event's flag (never set).
    void ShutDown(bool& cancel);
    void ShutDown() {
        bool cancel = false;
        ShutDown(cancel);
    }
    void exitcomm_Click();
    void saveonexit_Click();
    void connectatstart_Click();

private:
    void closeLink();
    // Saves CCOMM.INI and tells the user when it could not be written.
    void saveSettingsAtExit();
    System& m_sys;
    bool m_settingsRefused = false;  // CCOMM.INI was refused at start: never written
};

}  // namespace nvx::app
