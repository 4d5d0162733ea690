// The Bivex wizard's handlers. See Wizard.h.
#include "bivex/Wizard.h"

#include <filesystem>

namespace nvx::bivex {

using ui::Answer;
using ui::Buttons;
using ui::Icon;

namespace {
constexpr const char* kTransferRunningText =
    "You can not exit while a transfer is in progress!  Please wait until transfer has finished.";
constexpr const char* kHelpText = "Not available at this time..";
// Deleted when the user says the cycler does not run 1.06; dload6.zip stays.
constexpr const char* kDeniedFiles[] = {"Bivex.txt",  "dload.zip",  "dload2.zip",
                                        "dload3.zip", "dload4.zip", "dload5.zip"};
}  // namespace

Wizard::Wizard(Seams seams, Records records, link::Connection& connection, KermitTransfer& transfer,
               ui::Navigation& nav)
    : Timer2(seams.loop, "Timer2", 400),
      Timer1(seams.loop, "Timer1", 1000),
      m_svc(seams),
      m_rec(records),
      m_connection(connection),
      m_transfer(transfer),
      m_nav(nav) {
    Timer2.setOnTick([this] { Timer2_Timer(); });
}

void Wizard::loadBivex2() {
    if (bivex2.screen.loaded) return;
    bivex2.screen.loaded = true;
    Timer2.start();  // on in the screen's design
}

void Wizard::unloadBivex2() {
    Timer2.stop();
    Timer1.stop();
    const uint64_t revision = bivex2.screen.revision;
    bivex2 = Bivex2Model{};
    bivex2.screen.revision = revision + 1;
}

void Wizard::showBivex2() {
    loadBivex2();
    bivex2.screen.visible = true;
    bivex2.screen.touch();
    if (!Timer2.enabled()) Timer2.start();
}

void Wizard::showBivex1() {
    bivex1.screen.loaded = true;
    bivex1.screen.visible = true;
    bivex1.screen.touch();
}

void Wizard::backToMain() {
    m_nav.showStartScreen();
    bivex2.screen.visible = false;
    bivex2.screen.touch();
}

void Wizard::Timer2_Timer() {
    Timer2.stop();
    const Answer a = m_svc.dialogs.message(
        "If your Bivex is running front end software version 1.06 you must contact Norvane for the "
        "proper upgrade "
        "file.  Is your Bivex running 1.06 (From the Bivex's Status screen select the menu option "
        "Utilities->About)?",
        Buttons::YesNo, Icon::Information);
    if (a != Answer::Yes) return;
    m_rec.flags.BivexCloseQuietly = true;
    m_nav.showStartScreen();
    Bivex2_Close();
}

bool Wizard::refuseDuringTransfer() {
    if (m_rec.flags.TransferState != 5) return false;
    m_svc.dialogs.message(kTransferRunningText, Buttons::OK);
    m_transfer.showTransferStat();
    return true;
}

void Wizard::cmdBack_Click() {
    if (refuseDuringTransfer()) return;
    if (m_svc.dialogs.message("You want to go back?", Buttons::YesNo, Icon::Information) !=
        Answer::Yes)
        return;
    m_rec.flags.BivexCloseQuietly = false;
    bivex2.screen.visible = false;
    bivex2.screen.touch();
    m_nav.showStartScreen();
}

void Wizard::cmdExit_Click() {
    if (refuseDuringTransfer()) return;
    if (m_svc.dialogs.message("Are you sure you want to Exit?", Buttons::YesNo,
                              Icon::Information) == Answer::Yes)
        m_nav.shutDown();
}

void Wizard::cmdHelp_Click() {
    m_svc.dialogs.message(kHelpText, Buttons::OK, Icon::Information, "Help...");
}

bool Wizard::Bivex2_Close() {
    if (!m_rec.flags.BivexCloseQuietly) {
        if (m_svc.dialogs.message("Are you sure you want to exit?", Buttons::YesNo,
                                  Icon::Information) != Answer::Yes)
            return false;
        m_nav.shutDown();
    } else if (!m_nav.hasEnded()) {
        // The flag stays set after the 1.06 warning closed the screen; a
        // later close by the user must not leave the program windowless.
        m_nav.showStartScreen();
    }
    unloadBivex2();
    return true;
}

void Wizard::cmdProceed_Click() {
    auto& f = m_rec.flags;
    auto& dialogs = m_svc.dialogs;
    std::string& folder = m_rec.found.BivexFolder;
    if (f.TransferState == 5) {
        dialogs.message("Transfer in progress!", Buttons::OK, Icon::Information, "Try Again..");
        m_transfer.showTransferStat();
        return;
    }

    // A folder this wizard made is never extended again: start over from
    // the one it was made from. A folder set by anyone else (a new search,
    // SetPath) is taken as found.
    if (!m_madeAny || folder != m_madeFolder) m_foundFolder = folder;
    const std::string base = m_foundFolder;

    const Answer fe = dialogs.message("Do you wish to update the Bivex's Front End, Click YES..",
                                      Buttons::YesNoCancel, Icon::Information, "Upgrade Front End");
    if (fe == Answer::Yes) {
        folder = base + kFrontEndSuffix;
    } else if (fe == Answer::No) {
        const Answer fw =
            dialogs.message("If you wish to update the Ridoriri Firmware, click YES..",
                            Buttons::YesNoCancel, Icon::Information, "Upgrade Firmware..");
        if (fw != Answer::Yes) {
            backToMain();
            return;
        }
        folder = base + kFirmwareSuffix;
    } else {
        backToMain();
        return;
    }
    m_madeFolder = folder;
    m_madeAny = true;

    if (f.BivexFrontEnd106) {
        const Answer on106 = dialogs.message(
            "The upgrade software residing on this computer indicates that your Bivex is running "
            "1.06 Front End "
            "software.  By default this upgrade will be performed immediately.  Is your Bivex "
            "running Front End "
            "1.06 software?",
            Buttons::YesNo, Icon::Critical);
        if (on106 != Answer::Yes) {
            bivex2.screen.visible = false;
            bivex2.screen.touch();
            m_nav.showStartScreen();
            for (const char* name : kDeniedFiles) {
                std::error_code ec;
                if (!std::filesystem::remove(m_svc.paths.toHost(folder + name), ec)) break;
            }
            return;
        }
        folder = m_rec.found.InstallDrive + kFrontEnd106Folder;
        m_madeFolder = folder;
    }

    dialogs.message(
        "Bivex must be in RECEIVE MODE..  1. Turn the Bivex's power on.  2. Once the blue screen "
        "DISAPPEARS, press "
        "the 3 key.  This will enable the Bivex  cycler's serial receive mode.  You may now click "
        "OK to continue.",
        Buttons::OK, Icon::Information);

    bivex2.screen.visible = false;
    bivex2.screen.touch();
    // A port that did not open has been reported by ConnectLink; a send on
    // it could only fail and blame the file name.
    const bool linked = m_connection.ConnectLink();
    m_rec.timers.Timer1.stop();
    if (linked) m_transfer.Form7_Command1_Click();
    // A send that could not start leaves Bivex2 and Main hidden; without a
    // window the user could neither retry nor leave.
    if (!m_nav.hasEnded() && !m_nav.startScreenVisible()) m_nav.showStartScreen();
}

void Wizard::Bivex1_cmdUpdateSoft_Click() {
    const Answer a =
        m_svc.dialogs.message("If you have not set your communications port, click NO..",
                              Buttons::YesNo, Icon::Information, "Communications Settings");
    if (a == Answer::Yes) {
        loadBivex2();
        bivex2.screen.visible = true;
        bivex2.screen.touch();
        return;
    }
    // The port is chosen in the start screen's Communications menu.
    m_nav.showStartScreen();
    bivex1.screen.visible = false;
    bivex1.screen.touch();
}

void Wizard::Bivex1_cmdBack_Click() {
    if (refuseDuringTransfer()) return;
    m_svc.dialogs.message("You want to go back", Buttons::OK, Icon::Exclamation, "Back");
    m_nav.showStartScreen();
    bivex1.screen.visible = false;
    bivex1.screen.touch();
}

void Wizard::Bivex1_cmdExit_Click() {
    if (refuseDuringTransfer()) return;
    if (m_svc.dialogs.message("Are you sure you want to Exit?", Buttons::YesNo,
                              Icon::Exclamation) == Answer::Yes)
        m_nav.shutDown();
}

void Wizard::Bivex1_cmdHelp_Click() {
    m_svc.dialogs.message(kHelpText, Buttons::OK, Icon::Information, "Help...");
}

// The unload event's flag is never set: closing Bivex1 ends the program.
void Wizard::Bivex1_Close(bool& /*cancel*/) { m_nav.shutDown(); }

}  // namespace nvx::bivex
