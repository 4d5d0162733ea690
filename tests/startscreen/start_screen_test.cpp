// The start screen's other commands: service access, advanced mode, help,
// exit and about.
#include <gtest/gtest.h>

#include <filesystem>

#include "startscreen/ServiceCode.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

using ui::Answer;
using ui::Icon;

const char* kDefaultCode = "Nv3";

// Each test gets its own TestSystem. ts must stay the first member: sys and main are references
// into it, and members are initialised in the order they are declared.
struct StartScreenTest : ::testing::Test {
    TestSystem ts;
    app::System& sys = *ts.sys;
    startscreen::StartScreen& main = sys.startScreen;
    void SetUp() override {
        sys.found.InstallDrive = "C:\\";
        main.model().screen.loaded = main.model().screen.visible = true;
        // Made up front, so no test depends on whether the program creates the install folder
        // itself.
        std::filesystem::create_directories(ts.host("C:\\Program Files\\Norvane\\NVX"));
    }
    // The marker's path as the host's file system knows it, for checks made outside the program.
    std::string marker() { return ts.host("C:\\Program Files\\Norvane\\NVX\\advancedmode.txt"); }
};

TEST_F(StartScreenTest, ServiceOpensOnlyForTheExactCode) {
    // Wrong case, wrong code, empty entry and Cancel all do nothing, silently.
    for (std::optional<std::string> entry :
         {std::optional<std::string>("nv3"), std::optional<std::string>("Nv4"),
          std::optional<std::string>(""), std::optional<std::string>(),
          std::optional<std::string>("Nv3 ")}) {
        // The answer is queued before the click because the prompt takes it while the click is
        // being handled. An empty optional stands for Cancel. The last entry is the right code
        // with a space behind it, so trimming the input would break this test.
        ts.dialogs.expectInput(entry);
        main.mnuService_Click();
        EXPECT_FALSE(sys.form1.screen.visible);
        EXPECT_TRUE(main.model().screen.visible);
    }
    ts.dialogs.expectInput(std::string(kDefaultCode));
    // The loop went in through the menu; this button must lead to the same prompt and the same
    // check.
    main.Command2_Click();
    EXPECT_TRUE(sys.form1.screen.visible);
    EXPECT_FALSE(main.model().screen.visible);

    const auto& prompt = ts.dialogs.prompts().back();
    EXPECT_EQ(prompt.prompt, "Enter Service Password...");
    EXPECT_EQ(prompt.title, "Service Password");
    EXPECT_TRUE(prompt.masked);
    // This covers the whole test, so it also shows that none of the five refusals above raised a
    // message box.
    EXPECT_TRUE(ts.dialogs.shown().empty());
}

TEST_F(StartScreenTest, AfterThreeWrongCodesEachTryWaitsFirst) {
    // sleptMs() is a running total, so the difference around one click is what that try alone had
    // to wait.
    auto tryCode = [&](const char* code) {
        const int64_t before = ts.loop.sleptMs();
        ts.dialogs.expectInput(std::string(code));
        main.mnuService_Click();
        return ts.loop.sleptMs() - before;
    };
    EXPECT_EQ(tryCode("aaa"), 0);
    EXPECT_EQ(tryCode("bbb"), 0);
    EXPECT_EQ(tryCode("ccc"), 0);
    // Three wrong codes are free: the first three tries add 0 ms, and the fourth waits the full
    // pause before it is judged.
    EXPECT_EQ(tryCode("ddd"), startscreen::StartScreen::kWrongCodePauseMs);
    // Cancelling is no wrong code, and the right one still waits its turn.
    ts.dialogs.expectInput(std::nullopt);
    main.mnuService_Click();
    // Exactly one pause again: the cancelled prompt did not clear the count, and the wait does not
    // grow with further wrong codes.
    EXPECT_EQ(tryCode(kDefaultCode), startscreen::StartScreen::kWrongCodePauseMs);
    EXPECT_TRUE(sys.form1.screen.visible);
    // The right code starts the count again.
    EXPECT_EQ(tryCode("eee"), 0);
}

TEST_F(StartScreenTest, ChangedCodeIsStoredOnlyAsASaltedHash) {
    const auto set = startscreen::setServiceCode(*ts.config, "q#7");
    ASSERT_TRUE(set) << set.error();
    // Read from disk and not through the configuration object, so the plain code would be found
    // wherever in the file it stood.
    const std::string ini = readFile(ts.config->configFile());
    EXPECT_EQ(ini.find("q#7"), std::string::npos);
    EXPECT_NE(ini.find("CodeHash="), std::string::npos);
    // Once a code is stored, the default one no longer opens anything.
    EXPECT_FALSE(startscreen::serviceCodeMatches(*ts.config, kDefaultCode));
    EXPECT_TRUE(startscreen::serviceCodeMatches(*ts.config, "q#7"));
    // The same code hashed twice gets two salts.
    EXPECT_NE(startscreen::serviceCodeHash("q#7", startscreen::newServiceCodeSalt()),
              startscreen::serviceCodeHash("q#7", startscreen::newServiceCodeSalt()));
    // Four characters are refused, where the three-character code above was accepted.
    EXPECT_FALSE(startscreen::setServiceCode(*ts.config, "four"));
}

TEST_F(StartScreenTest, AdvancedModeWritesTheMarkerEachTime) {
    // The marker is removed at the end of each round, so the second round passes only if the
    // program writes it again instead of remembering that the mode is set.
    for (int i = 0; i < 2; ++i) {
        ts.dialogs.expectInput(std::string(kDefaultCode));
        ts.dialogs.expect(ExpectedBox{"Advanced Mode is now SET ...", Answer::OK, ui::Buttons::OK,
                                      Icon::None, ""});
        main.mnuAdvancedMode_Click();
        EXPECT_EQ(readFile(marker()), "AdvancedMode=1\r\n");
        std::filesystem::remove(marker());
    }
    // Both answers are queued together and used up in order: the first click gets the wrong code,
    // the second the empty entry.
    ts.dialogs.expectInput(std::string("xyz"));
    ts.dialogs.expectInput(std::string(""));
    main.mnuAdvancedMode_Click();
    main.mnuAdvancedMode_Click();
    // The loop left no marker behind, so one found here could only come from a refused code.
    EXPECT_FALSE(fileExists(marker()));
    EXPECT_EQ(ts.dialogs.prompts().back().prompt, "Please enter Advanced Mode Code!");
    EXPECT_EQ(ts.dialogs.prompts().back().title, "Advanced Mode");
}

TEST_F(StartScreenTest, AdvancedModeThatCannotBeWrittenIsTold) {
    // A folder at the marker's own path cannot be opened as a file, whatever rights the test runs
    // with. The child inside keeps it from being removed as an empty folder.
    std::filesystem::create_directories(marker() + "/in-the-way");
    ts.dialogs.expectInput(std::string(kDefaultCode));
    // Only the start is compared; what follows the bracket is left open.
    ts.dialogs.expectPrefix(
        "Advanced Mode could not be set: the marker file could not be written (");
    main.mnuAdvancedMode_Click();
}

TEST_F(StartScreenTest, HelpOpensTheReadmeOrSaysWhichWayItFailed) {
    main.cmdHelp_Click();
    ASSERT_EQ(ts.process.opened.size(), 1u);
    EXPECT_EQ(ts.process.opened[0], ts.host("C:\\Program Files\\Norvane\\NVX\\help\\readme.txt"));

    // A readme that is really missing: the box also says where it was looked for.
    const std::string readme = ts.host("C:\\Program Files\\Norvane\\NVX\\help\\readme.txt");
    const std::string where = "\r\n\r\n(nvx looked for " + readme + ")";
    // The result stays in force for later calls until it is set again.
    ts.process.openResult = platform::ShellCode::FileNotFound;
    ts.dialogs.expect(
        ExpectedBox{"Cannot locate readme!  Refer to manual located in the PROGRAM "
                    "FILES\\NORVANE\\NVX\\SETUP folder." +
                        where,
                    Answer::OK, ui::Buttons::OK, Icon::Information, ""});
    main.cmdHelp_Click();
    // The readme is still missing, so a box appears here too; it differs from the one before only
    // by the error number put in front of the path.
    ts.process.openResult = platform::ShellCode::NoAssociation;
    ts.dialogs.expect(
        ExpectedBox{"Cannot locate readme!  Refer to manual located in the PROGRAM "
                    "FILES\\NORVANE\\NVX\\SETUP folder.   NV Err  40 " +
                        where,
                    Answer::OK, ui::Buttons::OK, Icon::Information, ""});
    main.mnuHelp_Click();
    EXPECT_FALSE(main.readme().screen.visible);

    // The readme is there but the desktop has no viewer: our own window shows it.
    writeFile(readme, "How to update\r\n");
    // openResult is still NoAssociation. Only the file's presence has changed, and that alone
    // turns the box into the window.
    main.mnuHelp_Click();
    EXPECT_TRUE(main.readme().screen.visible);
    EXPECT_EQ(main.readme().text, "How to update\r\n");
}

TEST(OpenDocument, ShellResultsBecomeNumberedErrors) {
    // Results without a number of their own are reported as base plus the result: 27 becomes
    // -2147220429 and 9 becomes -2147220447.
    const int32_t base = -2147220456;
    // One shell result and the error it must become. Results 5 and 26 share number 75, so the
    // description has to be compared as well.
    struct Row {
        int result;
        int32_t number;
        const char* description;
    } rows[] = {
        {0, 7, "Out of memory"},
        {2, 53, "File not found"},
        {3, 76, "Path not found"},
        {5, 75, "Path/file access error"},
        {26, 75, "A sharing violation occurred."},
        {27, base + 27, "This file type does not have a valid file association."},
        {28, 286, "The file could not be opened due to time out. Please try again in a moment."},
        {30, 285,
         "The file could not be opened because the target application is busy. Please try again in "
         "a moment."},
        {31, base + 31, "No application is associated with this file type."},
        {32, 48, "The specified dynamic-link library was not found."},
        {9, base + 9,
         "An error occurred occurred whilst trying to open or print the selected file."},
    };
    TestSystem ts;
    for (const Row& r : rows) {
        ts.process.openResult = r.result;
        try {
            ts.sys->startScreen.OpenDocument("C:\\x.txt", "open");
            // Reached only when nothing was thrown. It records the failure without leaving the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "no error for " << r.result;
        } catch (const startscreen::ShellError& e) {
            EXPECT_EQ(e.number, r.number) << r.result;
            EXPECT_STREQ(e.what(), r.description);
            EXPECT_EQ(e.source, "nvx.GShell");
        }
    }
    // One above the highest failing result in the table, 32: from here the call returns true
    // instead of throwing.
    ts.process.openResult = 33;
    EXPECT_TRUE(ts.sys->startScreen.OpenDocument("C:\\x.txt", "open"));
}

TEST_F(StartScreenTest, ExitAsksAndRefusesDuringATransfer) {
    // This value decides which box the click raises: 5 gets the refusal, 1 further down gets the
    // question.
    sys.transfer_flags.TransferState = 5;
    ts.dialogs.expect(
        ExpectedBox{"You can not exit while a transfer is in progress!  Please wait until transfer "
                    "has finished.",
                    Answer::OK, ui::Buttons::OK, Icon::None, ""});
    main.cmdExit_Click();
    EXPECT_FALSE(sys.ended);
    // The refusal must also leave the transfer status window in view.
    EXPECT_TRUE(sys.transfer.transferStat.screen.visible);

    sys.transfer_flags.TransferState = 1;
    ts.dialogs.expect(ExpectedBox{"Are you sure you want to Exit?", Answer::No, ui::Buttons::YesNo,
                                  Icon::Exclamation, ""});
    main.cmdExit_Click();
    EXPECT_FALSE(sys.ended);

    ts.dialogs.expect(ExpectedBox{"Are you sure you want to Exit?", Answer::Yes, ui::Buttons::YesNo,
                                  Icon::Exclamation, ""});
    main.cmdExit_Click();
    // Ending is only a flag here, so the test can go on after Exit and read it.
    EXPECT_TRUE(sys.ended);
}

TEST_F(StartScreenTest, AboutShowsAndItsExitCloses) {
    main.mnuAbout_Click();
    EXPECT_TRUE(main.about().screen.visible);
    // The whole label is compared, so a change to its text must be made here too.
    EXPECT_EQ(main.about().Label1.text, "Rel 61303 1.3");
    main.Form2_mnuExit_Click();
    EXPECT_FALSE(main.about().screen.visible);
}

}  // namespace
}  // namespace nvx::test
