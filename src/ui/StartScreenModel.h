// The start screen's plain state: the window an ordinary user works with
// (the model choice, the versions of the upgrade software on disk, the
// picture buttons and menus), its About box and the help text's window.
// The start screen drives them; the inventory writes the versions it finds
// into the version boxes; the Qt windows render them.
#pragma once

#include <string>

#include "ui/Controls.h"

namespace nvx::ui {

inline constexpr const char* kProgramTitle = "NV Thermal Cycler Software Update Utility";

// The start screen Main.
struct StartScreenModel {
    ScreenState screen{kProgramTitle};
    bool enabled = true;
    // The window is fixed, unmovable and centred on the screen; its size
    // in twips (1440 to the inch).
    static constexpr int kWidthTwips = 9540;
    static constexpr int kHeightTwips = 6075;

    // Model choice: one exclusive group, nothing chosen after the load.
    Control optnHelion{"", true, true, false};
    Control optnBivex{"", true, true, false};
    Control optnQuorva{"", true, true, false};

    // The version boxes (read-only).
    Control textHelion{"N/A"};
    Control textBivex{"N/A"};
    Control textQuorva{"N/A"};
    double textBivexFontPt = 11.25;  // the Bivex box drops to 10 points once composed
    static constexpr double kBoxFontPt = 11.25;
    static constexpr const char* textHelionTip = "Helion available version";
    static constexpr const char* textBivexTip = "Helion Bivex available versions";
    static constexpr const char* textQuorvaTip = "Helion Quorva available version";

    // Picture buttons.
    Control Command1;  // download center
    Control Command3;  // refresh
    Control cmdContinue;
    Control cmdExit;
    Control cmdHelp;
    Control Command2{"Service", true, false};  // carried, not shown
    static constexpr const char* Command1Tip = "Goto NV's Software Upgrade web site";
    static constexpr const char* Command3Tip = "Refresh local software versions";
    static constexpr const char* cmdContinueTip = "Continue to next screen";
    static constexpr const char* cmdExitTip = "Exit";
    static constexpr const char* cmdHelpTip = "Help";

    // Menus. The Communications menu also pops up on a right click.
    Control mnuCommunications{"Communications"};
    Control mnuPrt{"Port"};
    Control mnuCom1{"COM1"};
    Control mnuCom2{"COM2"};
    Control mnuCom3{"COM3"};
    Control mnuCom4{"COM4"};
    Control mnuOptions{"Options"};
    Control mnuAdvancedMode{"AdvancedMode"};
    Control mnuService{"Service"};
    Control mnuHelp{"Help"};
    Control mnuAbout{"About"};

    const Control* portItem(int n) const {
        return const_cast<StartScreenModel*>(this)->portItem(n);
    }
    Control* portItem(int n) {
        switch (n) {
            case 1:
                return &mnuCom1;
            case 2:
                return &mnuCom2;
            case 3:
                return &mnuCom3;
            case 4:
                return &mnuCom4;
            default:
                return nullptr;
        }
    }
};

// The About box.
struct AboutModel {
    ScreenState screen{"About"};
    static constexpr int kWidthTwips = 5640;
    static constexpr int kHeightTwips = 4335;
    Control Label1{"Rel 61303 1.3"};
    Control mnuExit{"Exit"};
};

// The help text in a plain read-only window of our own, for a desktop that
// has no viewer for it.
struct ReadmeModel {
    ScreenState screen{"readme.txt"};
    std::string text;  // Windows-1252, as the file holds it
};

// What a user can do on the start screen and in its About box: the
// buttons, the menus and the windows' close controls.
class StartScreenCommands {
public:
    virtual ~StartScreenCommands() = default;
    virtual void optnHelion_Click() = 0;
    virtual void optnBivex_Click() = 0;
    virtual void optnQuorva_Click() = 0;
    virtual void cmdContinue_Click() = 0;
    virtual void cmdExit_Click() = 0;
    virtual void cmdHelp_Click() = 0;
    virtual void Command1_Click() = 0;     // download center
    virtual void Command2_Click() = 0;     // service
    virtual void Command3_Click() = 0;     // refresh
    virtual void mnuCom_Click(int n) = 0;  // "COM1" .. "COM4", n = 1..4
    virtual void mnuAdvancedMode_Click() = 0;
    virtual void mnuService_Click() = 0;
    virtual void mnuHelp_Click() = 0;
    virtual void mnuAbout_Click() = 0;
    virtual void Form_Unload() = 0;          // the start screen's close control
    virtual void Form2_mnuExit_Click() = 0;  // the About box's Exit or close control
};

}  // namespace nvx::ui
