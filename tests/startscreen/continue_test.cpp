// Continue's decision table, the hand-off it leaves for the updater, and
// the launch of the updater.
#include <gtest/gtest.h>

#include <filesystem>

#include "link/HandOff.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

using ui::Answer;
using ui::Buttons;
using ui::Icon;

// Drives the start screen's Continue button in a test system with scripted dialogs and a fake
// updater process. Each table case sets the version texts and the chosen model, clicks Continue,
// and checks the boxes shown, the content of comchk.txt, whether the updater ran and which screen
// is left visible. Helion and Quorva write the file and then ask, so a Cancel still leaves the new
// content; Bivex leaves the file alone and opens the wizard. The tests after the table cover a
// second choice over a first, and failures around the file and the updater.
const char* kHandOff = "C:\\Program Files\\Norvane\\NVX\\comchk.txt";
// The 3 is the port that the table test sets and 605 the model number; on port 4 the line would
// begin 4,605.
const std::string kHelionForm3 = "3,605\r\nAdvancedMode=0\r\n\r\n";
const std::string kQuorvaForm3 = "3,628\r\n\r\n";

// None means that no option is clicked before Continue.
enum class Model { None, Helion, Bivex, Quorva };

// One row of the table: the state before the click, then all that the click must leave behind.
struct Case {
    const char* name;
    bool handOffExists;
    Model model;
    // This and the next two go into the text boxes exactly as written, because the number of
    // leading spaces decides the outcome.
    const char* helion;
    const char* bivex;
    const char* quorva;
    std::vector<ExpectedBox> boxes;
    std::optional<std::string> handOffAfter;  // nullopt: no file
    bool updaterRan;
    bool wizardShown;
};

// Google Test finds this by argument-dependent lookup and prints a failing case by its name
// instead of its raw bytes. It has to stay in the namespace of Case for that.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Leaves prefix as ExpectedBox has it, for a match on the whole text. A caller that knows just the
// start of a text sets prefix afterwards.
ExpectedBox box(std::string text, Answer a, Buttons b, Icon i, std::string title) {
    ExpectedBox e;
    e.text = std::move(text);
    e.answer = a;
    e.buttons = b;
    e.icon = i;
    e.title = std::move(title);
    return e;
}

// This text and those below are compared as they stand, double spaces included, so they can change
// only together with the program's own.
const std::string kNoPort =
    "You have not selected a serial port.  Please select the serial port you are currently "
    "connected to from the "
    "COMMUNICATIONS menu.  If you are using a USB serial converter, check theconverters diagnostic "
    "software for "
    "identification of which serial port to use.";
const std::string kErr50 =
    "Cycler upgrade software is not present.  Click the DOWNLOAD button to download latest "
    "software.. NV Err 50";
const std::string kErr61 =
    "No Helion  software available!!  Click the DOWNLOAD button for latest versions of software or "
    "contact "
    "Norvane (1-800-555-0100). NV Err 61";
const std::string kErr62 =
    "No Bivex software available!!  Click the DOWNLOAD button for latest versions of software or "
    "contact Norvane "
    "(1-800-555-0100) . NV Err 62 ";
const std::string kErr63 =
    "No Quorva software available!!  Click the DOWNLOAD button for latest versions of software or "
    "contact "
    "Norvane (1-800-555-0100). NV Err 63";
const std::string kAskHelion =
    "You have selected the AXR-605 (Helion) update.  Clicking OK will start the update process!";
const std::string kAskBivex =
    "You have selected the AXR-621 (Bivex) update.  Clicking OK will start the update process!";
const std::string kAskQuorva =
    "You have selected the AXR-628 (Quorva) update.  Clicking OK will start the update process!";

// Put into the file before the click; finding it afterwards shows that Continue did not write
// there.
const std::string kOld = "old content\r\n";

// The text for "not available" differs by box. Helion stops on two spaces before N/A, Bivex on
// none and Quorva on three, but the case where all three are missing has two spaces for Quorva. So
// in HelionBareNA, with a bare N/A in each box, neither that error nor Helion's own appears and
// the update goes ahead.
std::vector<Case> cases() {
    const auto OK = Answer::OK, Cancel = Answer::Cancel;
    // The errors 61 to 63 offer Cancel as well, yet OK starts nothing there: those cases expect
    // the old file and no updater.
    const auto OC = Buttons::OKCancel;
    const auto Info = Icon::Information;
    return {
        {"NoHandOffFile",
         false,
         Model::Helion,
         "3.10",
         "1.05\\ 1.20",
         "2.04",
         {box(kNoPort, OK, Buttons::OK, Info, "No serial port selected..")},
         std::nullopt,
         false,
         false},
        {"NoModelChosen",
         true,
         Model::None,
         "3.10",
         "N/A",
         "2.04",
         {box("Please select a Thermal Cycler to update..", OK, Buttons::OK, Info, "")},
         kOld,
         false,
         false},
        {"AllNotAvailable",
         true,
         Model::Quorva,
         "  N/A",
         "N/A",
         "  N/A",
         {box(kErr50, OK, Buttons::OK, Info, "")},
         kOld,
         false,
         false},
        {"HelionTwoSpaceNA",
         true,
         Model::Helion,
         "  N/A",
         "1.05\\ 1.20",
         "2.04",
         {box(kErr61, OK, OC, Info, "Helion")},
         kOld,
         false,
         false},
        // The bare "N/A" that the inventory writes does not stop the Helion road.
        {"HelionBareNA",
         true,
         Model::Helion,
         "N/A",
         "N/A",
         "N/A",
         {box(kAskHelion, OK, OC, Info, "Helion")},
         kHelionForm3,
         true,
         false},
        {"HelionOk",
         true,
         Model::Helion,
         "3.10",
         "N/A",
         "N/A",
         {box(kAskHelion, OK, OC, Info, "Helion")},
         kHelionForm3,
         true,
         false},
        {"HelionCancelKeepsForm",
         true,
         Model::Helion,
         "3.10",
         "N/A",
         "N/A",
         {box(kAskHelion, Cancel, OC, Info, "Helion")},
         kHelionForm3,
         false,
         false},
        {"BivexNA",
         true,
         Model::Bivex,
         "3.10",
         "N/A",
         "2.04",
         {box(kErr62, OK, OC, Info, "Helion Bivex")},
         kOld,
         false,
         false},
        {"BivexOk",
         true,
         Model::Bivex,
         "3.10",
         "1.05\\ 1.20",
         "2.04",
         {box(kAskBivex, OK, OC, Info, "Helion Bivex")},
         kOld,
         false,
         true},
        {"BivexCancel",
         true,
         Model::Bivex,
         "3.10",
         "1.05\\ 1.20",
         "2.04",
         {box(kAskBivex, Cancel, OC, Info, "Helion Bivex")},
         kOld,
         false,
         false},
        {"QuorvaThreeSpaceNA",
         true,
         Model::Quorva,
         "3.10",
         "N/A",
         "   N/A",
         {box(kErr63, OK, OC, Info, "Helion Quorva")},
         kOld,
         false,
         false},
        // Two spaces are not three: the Quorva road goes on.
        {"QuorvaTwoSpaceNA",
         true,
         Model::Quorva,
         "3.10",
         "N/A",
         "  N/A",
         {box(kAskQuorva, OK, OC, Info, "Helion Quorva")},
         kQuorvaForm3,
         true,
         false},
        {"QuorvaOk",
         true,
         Model::Quorva,
         "3.10",
         "N/A",
         "2.04",
         {box(kAskQuorva, OK, OC, Info, "Helion Quorva")},
         kQuorvaForm3,
         true,
         false},
        {"QuorvaCancelKeepsForm",
         true,
         Model::Quorva,
         "3.10",
         "N/A",
         "2.04",
         {box(kAskQuorva, Cancel, OC, Info, "Helion Quorva")},
         kQuorvaForm3,
         false,
         false},
    };
}

class ContinueTable : public ::testing::TestWithParam<Case> {};

TEST_P(ContinueTable, DecidesAndHandsOff) {
    const Case& c = GetParam();
    TestSystem ts;
    auto& sys = *ts.sys;
    sys.settings.Port = 3;
    // Opened beforehand so that whileRunning can tell whether Continue closed the port before the
    // updater ran.
    sys.svc.serial.ComOpen("com", 3, 9600, 8, 1, 1, 16384, 16384);
    const std::string handOff = ts.host(kHandOff);
    // The file, not the setting, is what tells Continue that a port was chosen: without it the "no
    // port" box comes although Port is 3.
    if (c.handOffExists) writeFile(handOff, kOld);
    auto& m = sys.startScreen.model();
    // Starts out visible, so that hiding it for the run and bringing it back can both be seen.
    m.screen.loaded = m.screen.visible = true;
    m.textHelion.text = c.helion;
    m.textBivex.text = c.bivex;
    m.textQuorva.text = c.quorva;
    if (c.model == Model::Helion) sys.startScreen.optnHelion_Click();
    if (c.model == Model::Bivex) sys.startScreen.optnBivex_Click();
    if (c.model == Model::Quorva) sys.startScreen.optnQuorva_Click();
    for (const auto& b : c.boxes) ts.dialogs.expect(b);

    bool hiddenAndClosedMeanwhile = false;
    std::string handOffSeen;
    // Called during the fake updater's run. Looking after the click would be too late, since by
    // then the screen is visible again.
    ts.process.whileRunning = [&] {
        hiddenAndClosedMeanwhile = !m.screen.visible && !ts.ports.isOpen(3);
        handOffSeen = readFile(handOff);
    };

    sys.startScreen.cmdContinue_Click();

    EXPECT_TRUE(ts.dialogs.allAnswered());
    if (c.handOffAfter)
        EXPECT_EQ(readFile(handOff), *c.handOffAfter);
    else
        EXPECT_FALSE(fileExists(handOff));
    // Must stop the test on a mismatch, as ran[0] below would otherwise be read from an empty
    // list.
    ASSERT_EQ(ts.process.ran.size(), c.updaterRan ? 1u : 0u);
    if (c.updaterRan) {
        EXPECT_EQ(ts.process.ran[0],
                  ts.host("C:\\Program Files\\Norvane\\NVX\\NV Thermal Cycler Update Utility.exe"));
        EXPECT_TRUE(hiddenAndClosedMeanwhile);
        // The file has to be complete when the updater starts, not just when the click returns.
        // Each case with updaterRan set also gives handOffAfter, so it can be dereferenced; a new
        // case must keep to that.
        EXPECT_EQ(handOffSeen, *c.handOffAfter);
    }
    // Only the Bivex road leaves the start screen hidden.
    EXPECT_EQ(m.screen.visible, !c.wizardShown);
    EXPECT_EQ(sys.wizard.bivex2.screen.visible, c.wizardShown);
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Continue, ContinueTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Continue, QuorvaAfterHelionDropsTheAdvancedModeLine) {
    TestSystem ts;
    auto& sys = *ts.sys;
    sys.settings.Port = 4;
    // Empty content is enough, since Continue needs the file to exist and then writes its own
    // form.
    writeFile(ts.host(kHandOff), "");
    auto& m = sys.startScreen.model();
    m.textHelion.text = "3.10";
    m.textQuorva.text = "2.04";
    // Both questions are cancelled, so no updater runs and the file shows what each click wrote.
    ts.dialogs.expect(kAskHelion, Answer::Cancel).expect(kAskQuorva, Answer::Cancel);
    sys.startScreen.optnHelion_Click();
    sys.startScreen.cmdContinue_Click();
    sys.startScreen.optnQuorva_Click();
    sys.startScreen.cmdContinue_Click();
    // The first click left 4,605 and an AdvancedMode line. The second must replace the file and
    // not add to it, so neither remains.
    EXPECT_EQ(readFile(ts.host(kHandOff)), "4,628\r\n\r\n");
}

// The hand-off file cannot be written (here a folder stands in its way):
// the user is told, and the updater is not started on a stale file.
TEST(Continue, UnwritableHandOffStopsBeforeTheUpdater) {
    for (bool helion : {true, false}) {
        TestSystem ts;
        auto& sys = *ts.sys;
        // A folder at the file's own path counts as existing, so Continue gets past the port
        // check, but it cannot be opened for writing. The folder inside keeps it from being empty,
        // so a plain remove would not clear the way either.
        std::filesystem::create_directories(ts.host(kHandOff) + "/in-the-way");
        auto& m = sys.startScreen.model();
        m.textHelion.text = "3.10";
        m.textQuorva.text = "2.04";
        if (helion)
            sys.startScreen.optnHelion_Click();
        else
            sys.startScreen.optnQuorva_Click();
        // Matched by its start, because the text goes on after the bracket opens; a later part of
        // it is looked for below.
        ExpectedBox told = box("The hand-off file for the updater could not be written (",
                               Answer::OK, Buttons::OK, Icon::Critical, "");
        told.prefix = true;
        ts.dialogs.expect(told);
        sys.startScreen.cmdContinue_Click();
        // One box means that the question about starting the update was not asked: the file is
        // written first, and a failure ends the click there.
        ASSERT_EQ(ts.dialogs.shown().size(), 1u);
        EXPECT_NE(ts.dialogs.shown()[0].text.find("The update was not started."),
                  std::string::npos);
        EXPECT_TRUE(ts.process.ran.empty());
    }
}

TEST(Continue, UpdaterThatCannotStartIsToldAndTheScreenComesBack) {
    TestSystem ts;
    auto& sys = *ts.sys;
    sys.settings.Port = 1;
    writeFile(ts.host(kHandOff), "");
    sys.startScreen.model().screen.loaded = true;
    sys.startScreen.model().textHelion.text = "3.10";
    sys.startScreen.optnHelion_Click();
    // The last field is the reason for the failed start, which the box must repeat after its own
    // first line.
    ts.process.runResult = {false, -1, "/x/NV Thermal Cycler Update Utility.exe was not found."};
    // No answer is named, and the launch that follows shows that the box is then answered with OK.
    ts.dialogs.expect(kAskHelion);
    ts.dialogs.expectPrefix(
        "The updater program could not be started:\r\n/x/NV Thermal Cycler Update Utility.exe "
        "was not found.");
    sys.startScreen.cmdContinue_Click();
    EXPECT_TRUE(sys.startScreen.model().screen.visible);
    EXPECT_EQ(ts.dialogs.shown().back().icon, Icon::Critical);
}

// An updater run that leaves the cycler in its boot loader leaves a note;
// the start screen says so when the updater ends, on that port only.
TEST(Continue, ACyclerLeftInItsBootLoaderIsToldWhenTheUpdaterEnds) {
    // Port 3 is the chosen one. A note for port 2 concerns another connection, so no further box
    // is scripted for it.
    for (int notePort : {3, 2}) {
        SCOPED_TRACE(notePort);
        TestSystem ts;
        auto& sys = *ts.sys;
        sys.settings.Port = 3;
        writeFile(ts.host(kHandOff), "");
        sys.startScreen.model().textHelion.text = "3.10";
        sys.startScreen.optnHelion_Click();
        // The note appears during the run and not before the click, so Continue has to look for it
        // after the updater has ended.
        ts.process.whileRunning = [&] {
            link::handoff::BootLoaderNote note;
            note.port = notePort;
            note.serial = "H20077";
            note.backup = "/backup/H20077/run-4";
            writeFile(ts.host(link::kBootLoaderNote), link::handoff::noteText(note));
        };
        ts.dialogs.expect(kAskHelion);
        if (notePort == 3)
            ts.dialogs.expectPrefix(
                "The update did not finish: the Helion (AXR-605) on COM3, serial number H20077, is "
                "left in its boot loader");
        sys.startScreen.cmdContinue_Click();
        EXPECT_TRUE(ts.dialogs.allAnswered());
        if (notePort == 3) {
            // The expected prefix stops before the backup folder, so that is searched for in the
            // rest of the text.
            EXPECT_NE(ts.dialogs.shown().back().text.find("/backup/H20077/run-4"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace nvx::test
