/*
 * Runs the start screen from its first load to the exit. Loading starts a file search whose
 * results arrive in the shared m_found record and decide which version files are read. Continue
 * checks the port, the choice and the software, then writes the hand-off file and waits for the
 * updater, or opens the wizard instead. The service screen and the advanced mode both pass through
 * askServiceCode and share its count of wrong entries. The navigation object can end the program
 * during the load, so its state is tested before going on.
 */
#include "startscreen/StartScreen.h"

#include <filesystem>

#include "bivex/KermitTransfer.h"
#include "bivex/Wizard.h"
#include "download/DownloadCenter.h"
#include "inventory/FileSearch.h"
#include "inventory/Inventory.h"
#include "link/Connection.h"
#include "link/HandOff.h"
#include "platform/FileAccess.h"
#include "platform/Text.h"
#include "startscreen/PortMenu.h"
#include "startscreen/ServiceCode.h"

namespace nvx::startscreen {

namespace {

using ui::Answer;
using ui::Buttons;
using ui::Icon;

constexpr const char* kNoPortSelected =
    "You have not selected a serial port.  Please select the serial port you are currently "
    "connected to from the "
    "COMMUNICATIONS menu.  If you are using a USB serial converter, check theconverters diagnostic "
    "software for "
    "identification of which serial port to use.";
constexpr const char* kAdvancedModeMarker = "AdvancedMode=1\r\n";

}  // namespace

StartScreen::StartScreen(Seams seams, Records records, Peers peers, ui::Navigation& navigation)
    : m_svc(seams),
      m_main(records.main),
      m_found(records.found),
      m_link(records.link),
      m_settings(records.settings),
      m_flags(records.flags),
      m_form1(records.form1),
      m_peers(peers),
      m_nav(navigation) {}

// load sets the loaded flag and hide leaves it set, so a later call, such as the one after the
// updater, brings the screen back without a new search and with its choice intact.
void StartScreen::show() {
    // The load belongs to the start-up sequence: it runs when the service
    // screen's load first shows the start screen, never before it.
    if (!m_main.screen.loaded && m_form1.screen.loaded) {
        load();
        // The search inside load can end the program; the screen then stays out of sight.
        if (m_nav.hasEnded()) return;
    }
    m_main.screen.visible = true;
    m_main.screen.touch();
}

void StartScreen::hide() {
    m_main.screen.visible = false;
    m_main.screen.touch();
}

void StartScreen::load() {
    auto& found = m_found;
    // Set before anything else, so a show() reached while the search runs would not start a second
    // load.
    m_main.screen.loaded = true;
    m_peers.inventory.Timer1().start();

    // Emptied before the search, because the tests below take a non-empty name as a file found
    // this time. A name left from before would be read as if it were still there.
    found.BivexVersionFile.clear();
    found.HelionVersionFile.clear();
    found.QuorvaVersionFile.clear();
    m_main.optnHelion.checked = m_main.optnBivex.checked = m_main.optnQuorva.checked = false;
    m_link.NoReplyTicks = 0;
    m_link.CollectTicks = 0;
    m_flags.BivexFrontEnd106 = false;
    m_flags.BivexCloseQuietly = false;
    m_flags.SentFileCount = 0;
    // Centring is the window's business: only it knows the screen.

    // The Kermit send screen and the search window are loaded and hidden.
    m_peers.transfer.loadForm7();
    if (!m_peers.search.model().screen.loaded) m_peers.search.load();
    m_peers.search.cmdSearch_Click();
    // Once the program is ending, no version file is read and the screen is not enabled.
    if (m_nav.hasEnded()) return;
    m_main.enabled = true;

    auto& inv = m_peers.inventory;
    // The three products are independent: one whose version file was not found is skipped and the
    // others are still read.
    if (!found.BivexVersionFile.empty())
        inv.ReadVersionFile(found.BivexFolder, found.BivexVersionFile);
    if (!found.HelionVersionFile.empty())
        inv.ReadVersionFile(found.HelionFolder, found.HelionVersionFile);
    if (!found.QuorvaVersionFile.empty())
        inv.ReadVersionFile(found.QuorvaFolder, found.QuorvaVersionFile);
    m_main.screen.touch();
}

// `option` must be one of the three buttons cleared here. Clearing them first leaves exactly one
// ticked, which cmdContinue_Click counts on when it picks its branch.
void StartScreen::choose(ui::Control& option) {
    m_main.optnHelion.checked = m_main.optnBivex.checked = m_main.optnQuorva.checked = false;
    option.checked = true;
    m_main.screen.touch();
}

void StartScreen::optnHelion_Click() { choose(m_main.optnHelion); }
void StartScreen::optnBivex_Click() { choose(m_main.optnBivex); }
void StartScreen::optnQuorva_Click() { choose(m_main.optnQuorva); }

// The tests go from the general to the particular, and each one that fails ends the click with its
// own message. The port test has to come before the hand-off writes, since it looks for the very
// file they would create.
void StartScreen::cmdContinue_Click() {
    auto& d = m_svc.dialogs;
    const auto& m = m_main;
    std::error_code ec;
    // With an error code passed, a path that cannot be examined counts as no port chosen instead
    // of throwing.
    if (!std::filesystem::exists(m_peers.portMenu.handOffPath(), ec)) {
        d.message(kNoPortSelected, Buttons::OK, Icon::Information, "No serial port selected..");
        return;
    }
    if (!m.optnHelion.checked && !m.optnBivex.checked && !m.optnQuorva.checked) {
        d.message("Please select a Thermal Cycler to update..", Buttons::OK, Icon::Information);
        return;
    }
    // Stops the click only when all three fields hold these placeholders. With one product present
    // it goes on to the branch of the chosen one.
    if (m.textQuorva.text == "  N/A" && m.textHelion.text == "  N/A" && m.textBivex.text == "N/A") {
        d.message(
            "Cycler upgrade software is not present.  Click the DOWNLOAD button to download latest "
            "software.. NV "
            "Err 50",
            Buttons::OK, Icon::Information);
        return;
    }

    // A hand-off file that could not be written would leave the updater
    // reading an old or missing one: the update stops here instead.
    auto handOffFailed = [&](const std::string& why) {
        // The causes come in UTF-8 and the dialogs take Windows-1252, hence the conversion here
        // and in the messages further down.
        d.message("The hand-off file for the updater could not be written (" +
                      platform::utf8ToCp1252(why) + ").\r\n\r\nThe update was not started.",
                  Buttons::OK, Icon::Critical);
    };

    if (m.optnHelion.checked) {
        if (m.textHelion.text == "  N/A") {
            d.message(
                "No Helion  software available!!  Click the DOWNLOAD button for latest versions of "
                "software or "
                "contact Norvane (1-800-555-0100). NV Err 61",
                Buttons::OKCancel, Icon::Information, "Helion");
            return;
        }
        // The file is written before the question is asked. An answer other than OK therefore
        // leaves the new content in place and merely does not start the updater.
        if (const auto written = m_peers.portMenu.writeHelionForm(); !written) {
            handOffFailed(written.error());
            return;
        }
        if (d.message("You have selected the AXR-605 (Helion) update.  Clicking OK will start the "
                      "update process!",
                      Buttons::OKCancel, Icon::Information, "Helion") != Answer::OK)
            return;
        handOverToUpdater();
    } else if (m.optnBivex.checked) {
        if (m.textBivex.text == "N/A") {
            d.message(
                "No Bivex software available!!  Click the DOWNLOAD button for latest versions of "
                "software or "
                "contact Norvane (1-800-555-0100) . NV Err 62 ",
                Buttons::OKCancel, Icon::Information, "Helion Bivex");
            return;
        }
        if (d.message("You have selected the AXR-621 (Bivex) update.  Clicking OK will start the "
                      "update process!",
                      Buttons::OKCancel, Icon::Information, "Helion Bivex") != Answer::OK)
            return;
        // This branch needs neither the hand-off file nor the updater: the wizard takes over, and
        // the start screen stays hidden when the click ends.
        hide();
        m_peers.wizard.showBivex2();
    } else {
        if (m.textQuorva.text == "   N/A") {
            d.message(
                "No Quorva software available!!  Click the DOWNLOAD button for latest versions of "
                "software or "
                "contact Norvane (1-800-555-0100). NV Err 63",
                Buttons::OKCancel, Icon::Information, "Helion Quorva");
            return;
        }
        // optnQuorva is the one button left, as a click without a choice was turned away above.
        // This write removes the old file first, so after a failure there may be none, and the
        // next Continue then asks for a port.
        if (const auto written = m_peers.portMenu.writeQuorvaForm(); !written) {
            handOffFailed(written.error());
            return;
        }
        if (d.message("You have selected the AXR-628 (Quorva) update.  Clicking OK will start the "
                      "update process!",
                      Buttons::OKCancel, Icon::Information, "Helion Quorva") != Answer::OK)
            return;
        handOverToUpdater();
    }
}

// Steps aside for the updater and comes back when it has ended. The order matters: the screen is
// hidden and the link closed before the blocking wait, and the note is read only after it, when
// the updater has had its chance to leave one.
void StartScreen::handOverToUpdater() {
    hide();
    // The updater is a separate program that uses the same port, so this one lets go of it first.
    // The method does not open it again afterwards.
    m_peers.connection.Command11_Click();
    // The wait for the updater blocks everything, window painting
    // included: a short blocking wait first lets the windows take the
    // hidden start screen off the desktop.
    m_svc.loop.sleep(60);
    LaunchUpdater();
    // Runs whether or not the updater started, so the user is not left without a window.
    show();
    // An update that erased the cycler's flash and did not finish leaves a
    // note: say so now, so the next Continue is understood.
    const auto note = link::handoff::readNote(m_svc.paths.toHost(link::kBootLoaderNote));
    // A note about another port is passed over, because the next Continue would go to the port in
    // the settings and not to that cycler.
    if (note && note->port == m_settings.Port) {
        // Any model code other than Helion is named as the second model, so a third code would
        // need its own case here.
        const char* model = note->model == link::handoff::ModelCode::Helion ? "Helion (AXR-605)"
                                                                            : "Quorva (AXR-628)";
        // The serial number and the backup are optional parts. The serial part brings its own
        // commas, giving "on COM3, serial number 123, is left in" with a number and "on COM3 is
        // left in" without. An empty backup closes the sentence right after the offer to flash
        // again.
        m_svc.dialogs.message(
            std::string("The update did not finish: the ") + model + " on COM" +
                std::to_string(note->port) +
                (note->serial.empty()
                     ? std::string()
                     : ", serial number " + platform::utf8ToCp1252(note->serial) + ",") +
                " is left in its boot loader and cannot be used until its firmware is written "
                "again.\r\n\r\n"
                "Press Continue again: the updater offers \"Flash again\"" +
                (note->backup.empty() ? std::string(".")
                                      : " and then restores the protocols saved in " +
                                            platform::utf8ToCp1252(note->backup) + "."),
            Buttons::OK, Icon::Exclamation);
    }
}

// Only a failure to start is reported. The result of a finished run is not looked at here; an
// unfinished update shows through the note that handOverToUpdater reads next.
void StartScreen::LaunchUpdater() {
    const std::string host = m_svc.paths.toHost(kUpdaterProgram);
    const platform::ProcessResult r = m_svc.process.runAndWait(host);
    if (!r.started) {
        m_svc.dialogs.message("The updater program could not be started:\r\n" +
                                  platform::utf8ToCp1252(r.error) +
                                  "\r\n\r\nInstall the updater at that place and try again.",
                              Buttons::OK, Icon::Critical);
    }
}

ShellError StartScreen::shellError(int result) {
    // The starting value for codes without a number of their own: 31 gives -2147220456 + 31 =
    // -2147220425. A code that is not listed, such as 4, gets -2147220452 and the general text
    // above the switch.
    const int64_t base = -2147220456LL;  // 0x80040418 as a signed 32-bit number
    int64_t number = base + result;
    const char* text =
        "An error occurred occurred whilst trying to open or print the selected file.";
    // Some cases set both number and text, while 11, 27 and 31 set the text alone and keep the
    // sum. Codes 0 and 8 come out the same; 29 and 30 share a number and differ in text.
    switch (result) {
        case 0:
            number = 7;
            text = "Out of memory";
            break;
        case 2:
            number = 53;
            text = "File not found";
            break;
        case 3:
            number = 76;
            text = "Path not found";
            break;
        case 5:
            number = 75;
            text = "Path/file access error";
            break;
        case 8:
            number = 7;
            text = "Out of memory";
            break;
        case 11:
            text = "The executable file is invalid or corrupt";
            break;
        case 26:
            number = 75;
            text = "A sharing violation occurred.";
            break;
        case 27:
            text = "This file type does not have a valid file association.";
            break;
        case 28:
            number = 286;
            text = "The file could not be opened due to time out. Please try again in a moment.";
            break;
        case 29:
            number = 285;
            text =
                "The file could not be opened because the DDE transaction failed. Please try again "
                "in a moment.";
            break;
        case 30:
            number = 285;
            text =
                "The file could not be opened because the target application is busy. Please try "
                "again in a moment.";
            break;
        case 31:
            text = "No application is associated with this file type.";
            break;
        case 32:
            number = 48;
            text = "The specified dynamic-link library was not found.";
            break;
        default:
            break;
    }
    return ShellError(static_cast<int32_t>(number), text, "nvx.GShell");
}

// Returns true or throws, never false, so a caller has to catch ShellError to learn of a failure.
bool StartScreen::OpenDocument(const std::string& windowsPath, const std::string& /*operation*/) {
    // The only operation asked for is "open", which is what the desktop's
    // handler does.
    const int result = m_svc.process.openDocument(m_svc.paths.toHost(windowsPath));
    // Results above 32 mean success, the convention of the Windows shell call; 32 itself is still
    // an error and has its own case in shellError.
    if (result > 32) return true;
    throw shellError(result);
}

// Tries the desktop first, then the program's own window, and shows `failureText` only when both
// fail. True means the text was opened in one of the two ways.
bool StartScreen::help(const std::string& failureText) {
    const std::string readme =
        m_found.InstallDrive + "Program Files\\Norvane\\NVX\\help\\readme.txt";
    // OpenDocument takes the Windows path and converts it itself; the host path serves the direct
    // read and the existence test below.
    const std::string host = m_svc.paths.toHost(readme);
    try {
        return OpenDocument(readme, "open");
    } catch (const ShellError&) {
        // The file is there but the desktop has nothing to show it with:
        // our own window shows it.
        // A help text is a few pages; a larger file is not one.
        constexpr uint64_t kReadmeLimit = 4 * 1024 * 1024;
        if (const platform::FileRead in = platform::readRegularFile(host, kReadmeLimit); in.ok()) {
            m_readme.text = in.bytes;
            m_readme.screen.loaded = m_readme.screen.visible = true;
            m_readme.screen.touch();
            return true;
        }
        std::error_code ec;
        // The path is added to the message only when the file is missing. A file that exists but
        // could not be read, for instance one above the limit, gets `failureText` alone. A path
        // that cannot be examined counts as missing.
        const bool missing = !std::filesystem::exists(host, ec);
        m_svc.dialogs.message(
            failureText +
                (missing ? "\r\n\r\n(nvx looked for " + platform::utf8ToCp1252(host) + ")" : ""),
            Buttons::OK, Icon::Information);
        return false;
    }
}

void StartScreen::cmdHelp_Click() {
    help(
        "Cannot locate readme!  Refer to manual located in the PROGRAM FILES\\NORVANE\\NVX\\SETUP "
        "folder.");
}

// Takes the same way as cmdHelp_Click; only the failure text differs, so the message tells which
// of the two was used.
void StartScreen::mnuHelp_Click() {
    help(
        "Cannot locate readme!  Refer to manual located in the PROGRAM FILES\\NORVANE\\NVX\\SETUP "
        "folder.   NV "
        "Err  40 ");
}

void StartScreen::mnuAbout_Click() {
    m_form2.screen.loaded = true;
    m_form2.screen.visible = true;
    m_form2.screen.touch();
}

void StartScreen::Form2_mnuExit_Click() {
    m_form2.screen.visible = false;
    m_form2.screen.loaded = false;
    m_form2.screen.touch();
}

// The count of wrong codes is shared by both callers, so tries at one prompt slow down the other.
// With `emptyCounts` an empty entry goes on to the comparison, which refuses it, and is counted as
// wrong; without it, an empty entry is treated like Cancel.
bool StartScreen::askServiceCode(const ui::InputRequest& request, bool emptyCounts) {
    // After three wrong codes in a row each further try waits first, so the
    // three characters cannot be tried out at the speed of a script.
    if (m_wrongCodes >= kFreeCodeTries) m_svc.loop.sleep(kWrongCodePauseMs);
    const auto entry = m_svc.dialogs.inputBox(request);
    // Cancel neither raises nor clears the count: after three wrong codes and a Cancel, the next
    // request still waits. Only a correct code sets it back to zero.
    if (!entry || (entry->empty() && !emptyCounts)) return false;
    if (!serviceCodeMatches(m_svc.config, *entry)) {
        ++m_wrongCodes;
        return false;
    }
    m_wrongCodes = 0;
    return true;
}

void StartScreen::mnuService_Click() {
    if (!askServiceCode({"Enter Service Password...", "Service Password", true, ""}, true)) return;
    m_nav.showServiceScreen();
    m_form1.screen.touch();
    hide();
}

void StartScreen::mnuAdvancedMode_Click() {
    if (!askServiceCode({"Please enter Advanced Mode Code!", "Advanced Mode", true, ""}, false))
        return;
    const std::string path =
        m_svc.paths.toHost(m_found.InstallDrive + "Program Files\\Norvane\\NVX\\advancedmode.txt");
    // Setting the mode here consists of writing this file; no field of the screen changes. Replace
    // puts the marker in whole, so setting the mode twice still leaves a single line.
    if (const auto written = writeFileBytes(path, kAdvancedModeMarker, WriteMode::Replace);
        !written) {
        m_svc.dialogs.message(
            "Advanced Mode could not be set: the marker file could not be written (" +
                platform::utf8ToCp1252(written.error()) + ").",
            Buttons::OK, Icon::Critical);
        return;
    }
    m_svc.dialogs.message("Advanced Mode is now SET ...");
}

// A running transfer is refused before the question is asked, and its window is brought up so the
// user can see what has to finish. Otherwise nothing but Yes ends the program.
void StartScreen::cmdExit_Click() {
    if (m_flags.TransferState == 5) {
        m_svc.dialogs.message(
            "You can not exit while a transfer is in progress!  Please wait until transfer has "
            "finished.");
        m_peers.transfer.showTransferStat();
        return;
    }
    if (m_svc.dialogs.message("Are you sure you want to Exit?", Buttons::YesNo,
                              Icon::Exclamation) == Answer::Yes)
        m_nav.shutDown();
}

// Closing the window goes straight to the shutdown, without the transfer test and the question of
// cmdExit_Click.
void StartScreen::Form_Unload() { m_nav.shutDown(); }

void StartScreen::Command1_Click() {
    // Set on every click and before the window is shown, so that it opens at the upgrade page
    // whatever address it held before.
    m_peers.download.HomeAddress = m_peers.download.upgradePage();
    m_peers.download.show();
}

void StartScreen::mnuCom_Click(int n) { m_peers.portMenu.mnuCom_Click(n); }

void StartScreen::Command3_Click() { m_peers.inventory.Refresh(); }

}  // namespace nvx::startscreen
