// The Bivex wizard: Proceed's decision paths, the delete list, a second
// Proceed, the 1.06 warning of Timer2, and the buttons that refuse while a
// transfer runs.
#include <gtest/gtest.h>

#include "bivex/FakeEngine.h"

namespace nvx::test {
namespace {

using ui::Answer;
using ui::Buttons;
using ui::Icon;

// FakeEngine records each send as one string, with this byte between the folder and the archive
// name, so an expected send is written folder + kSep + archive.
constexpr char kSep = static_cast<char>(255);
const std::string kFound = "C:\\Program Files\\Norvane\\NVX\\dload\\";
// Compared character for character. The folder part is lower case "fe" here but "FE" in the
// ordinary front end rows, and both end in two backslashes once the C++ escapes are resolved.
const std::string kFolder106 = "C:\\Program Files\\Norvane\\NVX\\dload\\fe\\\\";
// The wizard's own wording, odd punctuation and double spaces included. The scripted boxes carry
// the full text, so a change of wording in the wizard has to be made here too.
const std::string kFrontEndQ = "Do you wish to update the Bivex's Front End, Click YES..";
const std::string kFirmwareQ = "If you wish to update the Ridoriri Firmware, click YES..";
const std::string k106Q =
    "The upgrade software residing on this computer indicates that your Bivex is running 1.06 "
    "Front End software.  "
    "By default this upgrade will be performed immediately.  Is your Bivex running Front End 1.06 "
    "software?";
const std::string kReceiveMode =
    "Bivex must be in RECEIVE MODE..  1. Turn the Bivex's power on.  2. Once the blue screen "
    "DISAPPEARS, press the 3 "
    "key.  This will enable the Bivex  cycler's serial receive mode.  You may now click OK to "
    "continue.";
const std::string kRunning =
    "You can not exit while a transfer is in progress!  Please wait until transfer has finished.";

// Leaving out the title passes nullopt rather than an empty string, which keeps a box expected
// without a title distinct from one whose title is expected to be empty.
ExpectedBox box(const std::string& text, Answer answer, Buttons buttons, Icon icon,
                std::optional<std::string> title = std::nullopt) {
    return {text, answer, buttons, icon, std::move(title), false};
}

// ts has to stay the first member: sys and wiz are references into it and engine is built on it,
// and members are initialised in the order they are declared. The two table tests leave these
// members alone and build a system of their own for each row.
struct WizardTest : ::testing::Test {
    TestSystem ts;
    app::System& sys = *ts.sys;
    bivex::Wizard& wiz = sys.wizard;
    FakeEngine engine{ts};

    // Puts the system in the state it has once an installation has been found. Proceed extends
    // BivexFolder with its own subfolder, so kFound is the starting point of the expected paths.
    void SetUp() override {
        sys.found.InstallDrive = "C:\\";
        sys.found.BivexFolder = kFound;
    }
    // These helpers queue an answer, so they must be called before the click that raises the box.
    // cmdProceed_Click runs through its questions and the transfer before it returns, which leaves
    // no chance to answer in between.
    void expectFrontEnd(Answer a) {
        ts.dialogs.expect(
            box(kFrontEndQ, a, Buttons::YesNoCancel, Icon::Information, "Upgrade Front End"));
    }
    void expectFirmware(Answer a) {
        ts.dialogs.expect(
            box(kFirmwareQ, a, Buttons::YesNoCancel, Icon::Information, "Upgrade Firmware.."));
    }
    void expect106(Answer a) { ts.dialogs.expect(box(k106Q, a, Buttons::YesNo, Icon::Critical)); }
    // The two boxes of a send that works: the receive mode prompt before it and the success
    // message after it. Tests of a failing send queue the prompt themselves and then their own
    // error text.
    void expectSend() {
        ts.dialogs.expect(box(kReceiveMode, Answer::OK, Buttons::OK, Icon::Information));
        ts.dialogs.expect("Transfer Was Successful!");
    }
};

TEST_F(WizardTest, ProceedDecisionPaths) {
    struct Row {
        const char* name;
        bool frontEnd106;
        // An answer left empty means the question must not come up. A Yes to the front end, for
        // example, skips the firmware question. frontEnd is dereferenced without a test, so each
        // row has to give it.
        std::optional<Answer> frontEnd, firmware, on106;
        std::string sentFolder;  // empty: nothing is sent
        // BivexFolder after the click. It can be extended even when nothing was sent: in "1.06
        // denied" the Yes to the front end has already added FE by the time the 1.06 question is
        // answered No.
        std::string folderAfter;
        // Null in the rows that send nothing. It is read only in the branch where sentFolder is
        // filled, and a new sending row must set both.
        const char* firstArchive;
    } rows[] = {
        {"cancel", false, Answer::Cancel, {}, {}, "", kFound, nullptr},
        {"no then cancel", false, Answer::No, Answer::Cancel, {}, "", kFound, nullptr},
        {"no then no", false, Answer::No, Answer::No, {}, "", kFound, nullptr},
        {"front end",
         false,
         Answer::Yes,
         {},
         {},
         kFound + "FE\\\\",
         kFound + "FE\\\\",
         "dload.zip"},
        {"firmware",
         false,
         Answer::No,
         Answer::Yes,
         {},
         kFound + "firm\\\\",
         kFound + "firm\\\\",
         "dload.zip"},
        {"1.06 front end",
         true,
         Answer::Yes,
         {},
         Answer::Yes,
         kFolder106,
         kFolder106,
         "dload5.zip"},
        {"1.06 firmware", true, Answer::No, Answer::Yes, Answer::Yes, kFolder106, kFolder106,
         "dload5.zip"},
        {"1.06 denied", true, Answer::Yes, {}, Answer::No, "", kFound + "FE\\\\", nullptr},
    };
    // Each row gets a fresh system because Proceed leaves traces behind: the extended folder, the
    // ended flag and the record of sends would all leak into the next row.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestSystem ts2;
        FakeEngine engine2{ts2};
        auto& sys2 = *ts2.sys;
        sys2.found.InstallDrive = "C:\\";
        sys2.found.BivexFolder = kFound;
        sys2.transfer_flags.BivexFrontEnd106 = r.frontEnd106;
        sys2.wizard.showBivex2();
        // Showing Bivex2 starts Timer2, whose 1.06 warning would come up during the simulated
        // transfer as a box this script does not expect.
        sys2.wizard.Timer2.stop();
        ts2.dialogs.expect(box(kFrontEndQ, *r.frontEnd, Buttons::YesNoCancel, Icon::Information,
                               "Upgrade Front End"));
        if (r.firmware)
            ts2.dialogs.expect(box(kFirmwareQ, *r.firmware, Buttons::YesNoCancel, Icon::Information,
                                   "Upgrade Firmware.."));
        if (r.on106) ts2.dialogs.expect(box(k106Q, *r.on106, Buttons::YesNo, Icon::Critical));
        if (!r.sentFolder.empty()) {
            ts2.dialogs.expect(box(kReceiveMode, Answer::OK, Buttons::OK, Icon::Information));
            // The series (1.06) shows only its final success.
            ts2.dialogs.expect("Transfer Was Successful!");
        }

        sys2.wizard.cmdProceed_Click();

        EXPECT_TRUE(ts2.dialogs.allAnswered());
        EXPECT_FALSE(sys2.wizard.bivex2.screen.visible);
        // With nothing sent the user lands on the start screen and the program goes on. After a
        // successful send the program ends instead, with Timer1 off.
        if (r.sentFolder.empty()) {
            EXPECT_TRUE(sys2.startScreen.model().screen.visible);
            EXPECT_TRUE(engine2.sent.empty());
            EXPECT_FALSE(sys2.ended);
        } else {
            ASSERT_FALSE(engine2.sent.empty());
            // Only the first send is compared, since the 1.06 path sends a series. For the "front
            // end" row the expected string is kFound, then FE with two backslashes, then byte 255,
            // then dload.zip.
            EXPECT_EQ(engine2.sent[0], r.sentFolder + kSep + r.firstArchive);
            EXPECT_GT(ts2.ports.openCount(sys2.settings.Port), 0);  // ConnectLink ran
            EXPECT_FALSE(sys2.timers.Timer1.enabled());
            EXPECT_TRUE(sys2.ended);
        }
        EXPECT_EQ(sys2.found.BivexFolder, r.folderAfter);
    }
}

TEST_F(WizardTest, DenyingThe106ReleaseDeletesTheListUpToTheFirstMissingFile) {
    struct Row {
        std::vector<std::string> present;  // in the FE folder
        std::vector<std::string> left;
    } rows[] = {
        // All there: everything but dload6.zip goes.
        {{"Bivex.txt", "dload.zip", "dload2.zip", "dload3.zip", "dload4.zip", "dload5.zip",
          "dload6.zip"},
         {"dload6.zip"}},
        // No version file in the archive folder: nothing is deleted.
        {{"dload.zip", "dload2.zip"}, {"dload.zip", "dload2.zip"}},
        // A gap stops the deletions.
        {{"Bivex.txt", "dload.zip", "dload3.zip"}, {"dload3.zip"}},
    };
    for (const auto& r : rows) {
        TestSystem ts2;
        auto& sys2 = *ts2.sys;
        sys2.found.BivexFolder = kFound;
        // Without this flag the 1.06 question is not asked, and its No is what sets off the
        // deletions.
        sys2.transfer_flags.BivexFrontEnd106 = true;
        // The files are written on the host side of the path mapping, in the FE folder that the
        // Yes to the front end question selects.
        const std::string dir = ts2.host(kFound) + "/FE/";
        for (const auto& f : r.present) writeFile(dir + f, "x");
        ts2.dialogs.expect(box(kFrontEndQ, Answer::Yes, Buttons::YesNoCancel, Icon::Information,
                               "Upgrade Front End"));
        ts2.dialogs.expect(box(k106Q, Answer::No, Buttons::YesNo, Icon::Critical));

        sys2.wizard.cmdProceed_Click();

        std::vector<std::string> left;
        // Walking present in its own order keeps the survivors in that order, so the expected
        // lists in the table must be written the same way for the vectors to compare equal.
        for (const auto& f : r.present)
            if (fileExists(dir + f)) left.push_back(f);
        EXPECT_EQ(left, r.left);
        EXPECT_TRUE(ts2.kermit.calls.empty());
    }
}

// A first attempt that failed leaves the folder extended; the second
// attempt must send from the same place, not from FE\\FE\\.
TEST_F(WizardTest, SecondProceedStartsAgainFromTheFoundFolder) {
    // Only the first send is given a plan, and it ends in Failed. The second has none and is
    // expected to succeed.
    engine.plans = {{10000, 10000, platform::Completion::Failed, 5000}};
    expectFrontEnd(Answer::Yes);
    ts.dialogs.expect(box(kReceiveMode, Answer::OK, Buttons::OK, Icon::Information));
    ts.dialogs.expect("Transfer Was Not Successful, Retry or Contact Norvane..");
    wiz.cmdProceed_Click();
    // A failed transfer must not end the program, or there would be no second Proceed.
    EXPECT_FALSE(sys.ended);

    // The second attempt deliberately takes the other branch. Had the first extension been kept,
    // the folder would contain both FE and firm; the expected one is kFound with firm alone.
    expectFrontEnd(Answer::No);
    expectFirmware(Answer::Yes);
    expectSend();
    wiz.cmdProceed_Click();

    // Asserted rather than expected, so that the test stops before sent[1] is read when only one
    // send was made.
    ASSERT_EQ(engine.sent.size(), 2u);
    EXPECT_EQ(engine.sent[0], kFound + "FE\\\\" + kSep + "dload.zip");
    EXPECT_EQ(engine.sent[1], kFound + "firm\\\\" + kSep + "dload.zip");
}

TEST_F(WizardTest, ASendThatCannotStartLeavesTheStartScreenShown) {
    // The send is refused at its start, which differs from a transfer that starts and then fails:
    // the receive mode prompt has been answered by then, but no status screen may be left open.
    engine.fallback.startResult = -1;
    wiz.showBivex2();
    wiz.Timer2.stop();
    expectFrontEnd(Answer::Yes);
    ts.dialogs.expect(box(kReceiveMode, Answer::OK, Buttons::OK, Icon::Information));
    ts.dialogs.expect("KERMIT Send Failed, Invalid File Name");
    wiz.cmdProceed_Click();
    EXPECT_TRUE(ts.dialogs.allAnswered());
    EXPECT_FALSE(wiz.bivex2.screen.visible);
    EXPECT_TRUE(sys.startScreen.model().screen.visible);
    EXPECT_FALSE(sys.transfer.transferStat.screen.visible);
}

TEST_F(WizardTest, APortThatDidNotOpenStartsNoSend) {
    // The return code given here comes back in the message, "Return code:-3". Only the start of
    // that text is matched.
    ts.ports.failOpen(sys.settings.Port, -3);
    wiz.showBivex2();
    wiz.Timer2.stop();
    expectFrontEnd(Answer::Yes);
    ts.dialogs.expect(box(kReceiveMode, Answer::OK, Buttons::OK, Icon::Information));
    ts.dialogs.expectPrefix("Failure to Initialize Serial Port! Return code:-3");
    wiz.cmdProceed_Click();
    EXPECT_TRUE(ts.dialogs.allAnswered());  // and nothing after the port error
    EXPECT_TRUE(ts.kermit.calls.empty());
    EXPECT_TRUE(sys.startScreen.model().screen.visible);
    EXPECT_FALSE(sys.transfer.transferStat.screen.visible);
}

TEST_F(WizardTest, AFolderSetMeanwhileIsTakenAsFound) {
    engine.plans = {{10000, 10000, platform::Completion::Failed, 5000}};
    expectFrontEnd(Answer::Yes);
    ts.dialogs.expect(box(kReceiveMode, Answer::OK, Buttons::OK, Icon::Information));
    ts.dialogs.expect("Transfer Was Not Successful, Retry or Contact Norvane..");
    wiz.cmdProceed_Click();

    // After the failed attempt BivexFolder holds the wizard's own extension of kFound. Overwriting
    // it here must make the next Proceed build on the new folder, giving D:\other\FE, and not go
    // back to the folder it started from before.
    sys.found.BivexFolder = "D:\\other\\";  // SetPath on the service screen
    expectFrontEnd(Answer::Yes);
    expectSend();
    wiz.cmdProceed_Click();
    // The failed first send is in the record as well, so the second one is the last entry.
    EXPECT_EQ(engine.sent.back(), std::string("D:\\other\\FE\\\\") + kSep + "dload.zip");
}

// While a transfer runs, Proceed, Back and Exit refuse and bring the
// status screen forward; the refusals arrive as clicks during the poll.
TEST_F(WizardTest, ButtonsRefuseWhileATransferRuns) {
    // The transfer has to outlast the clicks set for 1000 to 5000 below, or the later ones would
    // meet an idle wizard and get its normal questions.
    engine.fallback = {50000, 5000};
    wiz.showBivex2();
    wiz.Timer2.stop();
    bool statusShown = true;
    // The status screen is hidden just before each click, so if it is visible afterwards the click
    // itself must have brought it forward. click is captured by value because refuse has returned
    // by the time it runs. One failure keeps statusShown false for good.
    auto refuse = [&](int64_t at, std::function<void()> click) {
        clickAt(ts, at, [&, click] {
            sys.transfer.transferStat.screen.visible = false;
            click();
            statusShown = statusShown && sys.transfer.transferStat.screen.visible;
        });
    };
    refuse(1000, [&] { wiz.cmdProceed_Click(); });
    refuse(2000, [&] { wiz.cmdBack_Click(); });
    refuse(3000, [&] { wiz.cmdExit_Click(); });
    refuse(4000, [&] { wiz.Bivex1_cmdBack_Click(); });
    refuse(5000, [&] { wiz.Bivex1_cmdExit_Click(); });
    expectFrontEnd(Answer::Yes);
    ts.dialogs.expect(box(kReceiveMode, Answer::OK, Buttons::OK, Icon::Information));
    // Proceed refuses with a box of its own. The four Back and Exit buttons share kRunning, hence
    // the loop of four, and the two on Bivex1 refuse as well although Bivex2 is the window in use.
    ts.dialogs.expect(
        box("Transfer in progress!", Answer::OK, Buttons::OK, Icon::Information, "Try Again.."));
    for (int i = 0; i < 4; ++i)
        ts.dialogs.expect(box(kRunning, Answer::OK, Buttons::OK, Icon::None));
    ts.dialogs.expect("Transfer Was Successful!");

    // Returns only when the transfer is over, so the five clicks have already run inside it when
    // the checks below are made.
    wiz.cmdProceed_Click();

    EXPECT_TRUE(statusShown);
    // A single send shows that the refused Proceed did not start a second one.
    EXPECT_EQ(engine.sent.size(), 1u);
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

TEST_F(WizardTest, Timer2WarnsOnEveryShowingAndYesClosesQuietly) {
    const std::string warning =
        "If your Bivex is running front end software version 1.06 you must contact Norvane for the "
        "proper upgrade "
        "file.  Is your Bivex running 1.06 (From the Bivex's Status screen select the menu option "
        "Utilities->About)?";
    ts.dialogs.expect(box(warning, Answer::No, Buttons::YesNo, Icon::Information));
    wiz.showBivex2();
    // The warning is due 400 after the showing: nothing at 399, one box after one more step.
    ts.loop.advance(399);
    EXPECT_TRUE(ts.dialogs.shown().empty());
    ts.loop.advance(1);
    EXPECT_EQ(ts.dialogs.shown().size(), 1u);
    ts.loop.advance(2000);  // once per showing
    EXPECT_EQ(ts.dialogs.shown().size(), 1u);
    EXPECT_TRUE(wiz.bivex2.screen.visible);

    ts.dialogs.expect(box(warning, Answer::Yes, Buttons::YesNo, Icon::Information));
    // Showing the window again while it is still open starts the timer anew, so the warning
    // returns and can be answered Yes this time.
    wiz.showBivex2();
    ts.loop.advance(400);
    EXPECT_TRUE(sys.transfer_flags.BivexCloseQuietly);
    EXPECT_FALSE(wiz.bivex2.screen.loaded);
    EXPECT_TRUE(sys.startScreen.model().screen.visible);
    EXPECT_FALSE(sys.ended);
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

// After the warning closed Bivex2 quietly the flag stays set: a later
// close by the user must bring the start screen back.
TEST_F(WizardTest, AQuietCloseShowsTheStartScreen) {
    ts.dialogs.setLenient(true);  // the warning, answered OK (not Yes)
    sys.transfer_flags.BivexCloseQuietly = true;
    // Hidden first, so that finding it visible at the end proves the close brought it back.
    sys.startScreen.hide();
    wiz.showBivex2();
    ts.loop.advance(400);
    // With the flag set the close goes through and the program keeps running. Without it, the
    // close asks whether to exit, and a Yes ends the program, as BackExitAndClose shows.
    EXPECT_TRUE(wiz.Bivex2_Close());
    EXPECT_FALSE(wiz.bivex2.screen.visible);
    EXPECT_TRUE(sys.startScreen.model().screen.visible);
    EXPECT_FALSE(sys.ended);
}

TEST_F(WizardTest, BackExitAndClose) {
    wiz.showBivex2();
    wiz.Timer2.stop();
    ts.dialogs.expect(box("You want to go back?", Answer::No, Buttons::YesNo, Icon::Information));
    wiz.cmdBack_Click();
    EXPECT_TRUE(wiz.bivex2.screen.visible);

    // Set on purpose so that the check after Back proves the flag was cleared. The closes further
    // down rely on this, because a flag still set would make them quiet and skip their question.
    sys.transfer_flags.BivexCloseQuietly = true;
    ts.dialogs.expect(box("You want to go back?", Answer::Yes, Buttons::YesNo, Icon::Information));
    wiz.cmdBack_Click();
    EXPECT_FALSE(wiz.bivex2.screen.visible);
    EXPECT_TRUE(sys.startScreen.model().screen.visible);
    EXPECT_FALSE(sys.transfer_flags.BivexCloseQuietly);

    ts.dialogs.expect(
        box("Are you sure you want to exit?", Answer::No, Buttons::YesNo, Icon::Information));
    // False means the window stays open. This question has a small "exit" and the one of the Exit
    // button a capital "Exit", so the two texts are not interchangeable.
    EXPECT_FALSE(wiz.Bivex2_Close());
    ts.dialogs.expect(
        box("Are you sure you want to Exit?", Answer::No, Buttons::YesNo, Icon::Information));
    wiz.cmdExit_Click();
    EXPECT_FALSE(sys.ended);

    ts.dialogs.expect(
        box("Are you sure you want to exit?", Answer::Yes, Buttons::YesNo, Icon::Information));
    EXPECT_TRUE(wiz.Bivex2_Close());
    EXPECT_TRUE(sys.ended);
}

// The steps share one system and build on each other. The loop is never advanced, so Timer2's
// warning for the Bivex2 window opened on the way stays out of the script.
TEST_F(WizardTest, Bivex1) {
    ts.dialogs.expect(box("If you have not set your communications port, click NO..", Answer::No,
                          Buttons::YesNo, Icon::Information, "Communications Settings"));
    wiz.showBivex1();
    wiz.Bivex1_cmdUpdateSoft_Click();
    EXPECT_FALSE(wiz.bivex1.screen.visible);
    EXPECT_FALSE(wiz.bivex2.screen.visible);
    EXPECT_TRUE(
        sys.startScreen.model().screen.visible);  // its Communications menu chooses the port

    ts.dialogs.expect(box("If you have not set your communications port, click NO..", Answer::Yes,
                          Buttons::YesNo, Icon::Information, "Communications Settings"));
    wiz.showBivex1();
    wiz.Bivex1_cmdUpdateSoft_Click();
    EXPECT_TRUE(wiz.bivex2.screen.visible);

    ts.dialogs.expect(
        box("Not available at this time..", Answer::OK, Buttons::OK, Icon::Information, "Help..."));
    wiz.Bivex1_cmdHelp_Click();
    // This box offers only OK, so unlike Back on Bivex2 it cannot be declined, and the window
    // closes whenever no transfer is running.
    ts.dialogs.expect(
        box("You want to go back", Answer::OK, Buttons::OK, Icon::Exclamation, "Back"));
    wiz.Bivex1_cmdBack_Click();
    EXPECT_FALSE(wiz.bivex1.screen.visible);
    ts.dialogs.expect(
        box("Are you sure you want to Exit?", Answer::Yes, Buttons::YesNo, Icon::Exclamation));
    wiz.Bivex1_cmdExit_Click();
    EXPECT_TRUE(sys.ended);
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

}  // namespace
}  // namespace nvx::test
