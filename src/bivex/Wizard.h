// The Bivex update wizard: Bivex2 (the 1.06 warning, Proceed, Back, Exit)
// and the checklist screen Bivex1.
//
// Proceed asks front end or firmware, picks the archive folder, warns
// about front end 1.06, tells the user to put the cycler in its receive
// mode and then runs the Kermit send; it returns when the send has ended.
// Each Proceed starts from the folder the directory search found, so a
// second attempt in one run sends from the same place as the first.
#pragma once

#include <string>

#include "platform/EventLoop.h"
#include "ui/Controls.h"

namespace nvx::app {
class System;
}

namespace nvx::bivex {

inline constexpr const char* kWizardCaption = "NV Thermal Cycler Software Update Utility";
inline constexpr const char* kFrontEndSuffix = "FE\\\\";
inline constexpr const char* kFirmwareSuffix = "firm\\\\";
// Under InstallDrive: the folder of a cycler already on front end 1.06.
inline constexpr const char* kFrontEnd106Folder = "Program Files\\Norvane\\NVX\\dload\\fe\\\\";

struct Bivex2Model {
    ui::ScreenState screen{kWizardCaption};
    ui::Control cmdProceed{"PROCEED"};
    ui::Control cmdBack{"BACK"};
    ui::Control cmdExit{"EXIT"};
    ui::Control cmdHelp{"HELP", true, false};
    static constexpr const char* cmdProceedTip = "Proceed with upgrade";
    static constexpr const char* cmdBackTip = "Back to Main screen";
    static constexpr const char* cmdExitTip = "Exit";
};

struct Bivex1Model {
    ui::ScreenState screen{kWizardCaption};
    ui::Control cmdUpdateSoft{"UPDATE SOFTWARE"};
    ui::Control cmdBack{"BACK"};
    ui::Control cmdExit{"EXIT"};
    ui::Control cmdHelp{"HELP"};
};

class Wizard {
public:
    explicit Wizard(app::System& sys);

    Bivex2Model bivex2;
    Bivex1Model bivex1;
    platform::Timer Timer2;  // the 1.06 warning, once per showing
    platform::Timer Timer1;  // carried by the screen, does nothing

    // Continue for the Bivex: shows Bivex2 and switches its Timer2 on.
    void showBivex2();
    void showBivex1();

    // Events of Bivex2.
    void cmdProceed_Click();
    void cmdBack_Click();
    void cmdExit_Click();
    void cmdHelp_Click();
    // Closing the window; false when the user kept it open.
    bool Bivex2_Close();

    // Events of Bivex1.
    void Bivex1_cmdUpdateSoft_Click();
    void Bivex1_cmdBack_Click();
    void Bivex1_cmdExit_Click();
    void Bivex1_cmdHelp_Click();
    void Bivex1_Close(bool& cancel);

private:
    void Timer2_Timer();
    void loadBivex2();
    void unloadBivex2();
    // True (after telling the user) when a transfer is running.
    bool refuseDuringTransfer();
    void backToMain();

    app::System& m_sys;
    // The folder the search found and the one Proceed made of it, so that
    // a second Proceed starts again from the first.
    std::string m_foundFolder;
    std::string m_madeFolder;
    bool m_madeAny = false;
};

}  // namespace nvx::bivex
