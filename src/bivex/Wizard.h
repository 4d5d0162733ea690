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

#include "bivex/KermitTransfer.h"
#include "link/Connection.h"
#include "link/Line.h"
#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/Navigation.h"
#include "ui/SharedState.h"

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

// What a user can do on Bivex2.
class Bivex2Commands {
public:
    virtual ~Bivex2Commands() = default;
    virtual void cmdProceed_Click() = 0;
    virtual void cmdBack_Click() = 0;
    virtual void cmdExit_Click() = 0;
    virtual void cmdHelp_Click() = 0;
    // Closing the window; false when the user kept it open.
    virtual bool Bivex2_Close() = 0;
};

// What a user can do on Bivex1.
class Bivex1Commands {
public:
    virtual ~Bivex1Commands() = default;
    virtual void Bivex1_cmdUpdateSoft_Click() = 0;
    virtual void Bivex1_cmdBack_Click() = 0;
    virtual void Bivex1_cmdExit_Click() = 0;
    virtual void Bivex1_cmdHelp_Click() = 0;
    virtual void Bivex1_Close(bool& cancel) = 0;
};

class Wizard : public Bivex2Commands, public Bivex1Commands {
public:
    // The seams the wizard goes through.
    struct Seams {
        platform::EventLoop& loop;
        ui::Dialogs& dialogs;
        platform::PathMap& paths;
    };
    // The records it reads and writes.
    struct Records {
        ui::TransferFlags& flags;
        ui::SearchResults& found;  // Proceed picks the archive folder in it
        link::Timers& timers;
    };
    // Proceed opens the link and runs the Kermit send; `nav` shows the
    // start screen and ends the program.
    Wizard(Seams seams, Records records, link::Connection& connection, KermitTransfer& transfer,
           ui::Navigation& nav);

    Bivex2Model bivex2;
    Bivex1Model bivex1;
    platform::Timer Timer2;  // the 1.06 warning, once per showing
    platform::Timer Timer1;  // carried by the screen, does nothing

    // Continue for the Bivex: shows Bivex2 and switches its Timer2 on.
    void showBivex2();
    void showBivex1();

    // Events of Bivex2.
    void cmdProceed_Click() override;
    void cmdBack_Click() override;
    void cmdExit_Click() override;
    void cmdHelp_Click() override;
    // Closing the window; false when the user kept it open.
    bool Bivex2_Close() override;

    // Events of Bivex1.
    void Bivex1_cmdUpdateSoft_Click() override;
    void Bivex1_cmdBack_Click() override;
    void Bivex1_cmdExit_Click() override;
    void Bivex1_cmdHelp_Click() override;
    void Bivex1_Close(bool& cancel) override;

private:
    void Timer2_Timer();
    void loadBivex2();
    void unloadBivex2();
    // True (after telling the user) when a transfer is running.
    bool refuseDuringTransfer();
    void backToMain();

    Seams m_svc;
    Records m_rec;
    link::Connection& m_connection;
    KermitTransfer& m_transfer;
    ui::Navigation& m_nav;
    // The folder the search found and the one Proceed made of it, so that
    // a second Proceed starts again from the first.
    std::string m_foundFolder;
    std::string m_madeFolder;
    bool m_madeAny = false;
};

}  // namespace nvx::bivex
