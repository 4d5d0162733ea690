// CCOMM.INI: decoding of every odd value, the exact form of a save, and the
// two ways of ending the program.
#include "app/Settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "link/HandOff.h"
#include "support/TestSystem.h"

using nvx::test::readFile;
using nvx::test::TestSystem;
using nvx::test::writeFile;

namespace {

// Runs the loader on a settings file that holds just the given lines. Callers pass the keys with
// their line ends and without the section header, which is added here; for an empty text no header
// is added either. The record is returned by value, so it outlives the temporary system.
nvx::app::CommSettings load(const std::string& ini) {
    TestSystem t(ini.empty() ? "" : "[Communications]\r\n" + ini);
    nvx::app::CommSettings s;
    nvx::app::LoadCommSettings(*t.profile, s);
    return s;
}

}  // namespace

// These are the values used when a key is absent. They are not always the ones a bad value falls
// back to: a missing Speed gives 9600, while Speed=299 in the table below gives 19200.
TEST(LoadCommSettings, MissingFileGivesTheDefaults) {
    const auto s = load("");
    EXPECT_EQ(s.Port, 2);
    EXPECT_EQ(s.Speed, 9600);
    EXPECT_EQ(s.Parity, 1);
    EXPECT_EQ(s.DataBits, 8);
    EXPECT_EQ(s.StopBits, 1);
    EXPECT_EQ(s.FlowControl, 2);
    EXPECT_EQ(s.TAPI_CONNECTION_MODE, 1);
    EXPECT_EQ(s.TAPI_SELECT, 0);
    EXPECT_FALSE(s.SECURITY_STATE);
    EXPECT_FALSE(s.ConnectOnStart);
    EXPECT_TRUE(s.SaveOnExit);
    EXPECT_EQ(s.K_PacketLength, 94);
    EXPECT_EQ(s.M_MODEM_INIT, "AT&F&C1&D2|");
}

struct DecodeCase {
    const char* line;
    // Fields of different types are read through one getter that widens to int64_t, so a single
    // loop can compare them all.
    std::function<int64_t(const nvx::app::CommSettings&)> field;
    int64_t expected;
};

TEST(LoadCommSettings, DecodesOddValuesByTheKeyTable) {
    using S = nvx::app::CommSettings;
    // The rows sit on the edges of the decoding. Speed is accepted up to 256000 and replaced by
    // 19200 one above it. Case matters for Port, FlowControl and M_DIALSTRING (com3 gives 1, COM3
    // gives 3) but not for TAPI_SELECT=tapi_off. Trailing blanks are ignored, which padded saved
    // values need. ZMODEM_SIZE rounds halves to the even number: 2048.5 gives 2048 and 2049.5
    // gives 2050.
    const DecodeCase cases[] = {
        {"Speed=299", [](const S& s) { return s.Speed; }, 19200},
        {"Speed=256001", [](const S& s) { return s.Speed; }, 19200},
        {"Speed=256000", [](const S& s) { return s.Speed; }, 256000},
        {"DataBits=4", [](const S& s) { return s.DataBits; }, 8},
        {"DataBits=9", [](const S& s) { return s.DataBits; }, 8},
        {"DataBits=7", [](const S& s) { return s.DataBits; }, 7},
        {"Port=COM10", [](const S& s) { return s.Port; }, 1},
        {"Port=com3", [](const S& s) { return s.Port; }, 1},
        {"Port=COM3                                           ", [](const S& s) { return s.Port; },
         3},
        {"Parity=space", [](const S& s) { return s.Parity; }, 5},
        {"Parity=spac", [](const S& s) { return s.Parity; }, 5},
        {"Parity=odd", [](const S& s) { return s.Parity; }, 2},
        {"Parity=EVEN", [](const S& s) { return s.Parity; }, 2},
        {"StopBits=1.5", [](const S& s) { return s.StopBits; }, 3},
        {"StopBits=2", [](const S& s) { return s.StopBits; }, 2},
        {"FlowControl=HARDWARE", [](const S& s) { return s.FlowControl; }, 2},
        {"FlowControl=hardware", [](const S& s) { return s.FlowControl; }, 0},
        {"K_Quote8Bit=sometimes", [](const S& s) { return s.K_Quote8Bit; }, 0},
        {"K_Quote8Bit=parity", [](const S& s) { return s.K_Quote8Bit; }, 1},
        {"TAPI_SELECT=tapi_off", [](const S& s) { return s.TAPI_SELECT; }, 0},
        {"TAPI_SELECT=anything", [](const S& s) { return s.TAPI_SELECT; }, 1},
        {"TAPI_CONNECTION_MODE=auto_answer", [](const S& s) { return s.TAPI_CONNECTION_MODE; }, 2},
        {"TAPI_CONNECTION_MODE=bogus", [](const S& s) { return s.TAPI_CONNECTION_MODE; }, 3},
        {"ZMODEM_SIZE=2048.5", [](const S& s) { return s.ZMODEM_SIZE; }, 2048},
        {"ZMODEM_SIZE=2049.5", [](const S& s) { return s.ZMODEM_SIZE; }, 2050},
        {"ZMODEM_SIZE=abc", [](const S& s) { return s.ZMODEM_SIZE; }, 0},
        {"SEND_CRLF_WITH_CR=no", [](const S& s) { return s.SEND_CRLF_WITH_CR; }, 0},
        {"M_DIALSTRING=ATDP", [](const S& s) { return s.M_DIALSTRING; }, 0},
        {"M_DIALSTRING=atdp", [](const S& s) { return s.M_DIALSTRING; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Every row gets a fresh system with a single key, so no result can depend on another row
        // or another key.
        EXPECT_EQ(c.field(load(std::string(c.line) + "\r\n")), c.expected);
    }
}

TEST(LoadCommSettings, LongTextsAreCutByTheRequestSizeAndTheWorkArea) {
    // 80 characters exceed both limits. The smaller limit decides and one place goes to the
    // terminator: an area of 50 leaves 49 characters, a request of 30 leaves 29.
    const std::string long80(80, 'x');
    const auto s =
        load("M_MODEM=" + long80 + "\r\nTAPI_PHONE=" + long80 + "\r\nNULLMODEM=YESNO\r\n");
    EXPECT_EQ(s.M_MODEM, std::string(49, 'x'));     // request 75, area 50
    EXPECT_EQ(s.TAPI_PHONE, std::string(29, 'x'));  // request 30
    // The cut text is no longer YES, so the value reads as NO although it began with YES.
    EXPECT_EQ(s.NULLMODEM, "NO");                   // "YESNO" -> "YESN"
}

TEST(SaveCommSettings, WritesEveryKeyInOrderWithItsForm) {
    // The file starts with four known keys out of the usual order, an unknown key and a foreign
    // section. Known keys are rewritten where they stand, absent ones are appended to the section
    // in a fixed order, and the rest stays untouched.
    TestSystem t(
        "[Other]\r\nkeep=me\r\n[Communications]\r\nParity=spac\r\nStopBits=1.5\r\nTAPI_SELECT="
        "yes\r\n"
        "ZMODEM_SIZE=2048.5\r\nUnknown=stays\r\n");
    nvx::app::CommSettings s;
    nvx::app::LoadCommSettings(*t.profile, s);
    // The result is the number of keys that could not be written, so 0 means that all were saved.
    // It is fatal because comparing the file after a failed save would say nothing.
    ASSERT_EQ(nvx::app::SaveCommSettings(*t.profile, s), 0);
    // Some text values are padded with blanks to 50 characters: "space" has 5 and needs 45, "1.5"
    // has 3 and needs 47, "COM2" has 4 and needs 46.
    const std::string fill = std::string(45, ' ');
    // Loose input comes out in its full form: "spac" becomes "space", "yes" becomes "TAPI_ON", and
    // 2048.5 becomes 2048. Some numbers carry a leading blank, as in "ZMODEM_SIZE= 2048", and
    // others do not, as in "K_PacketLength=94"; both forms are part of the expected file.
    const std::string expected =
        "[Other]\r\nkeep=me\r\n[Communications]\r\n"
        "Parity=space" +
        fill +
        "\r\n"
        "StopBits=1.5" +
        std::string(47, ' ') +
        "\r\n"
        "TAPI_SELECT=TAPI_ON\r\n"
        "ZMODEM_SIZE= 2048\r\n"
        "Unknown=stays\r\n"
        "Port=COM2" +
        std::string(46, ' ') +
        "\r\n"
        "Speed=9600\r\n"
        "NULLMODEM=YES\r\n"
        "DataBits=8\r\n"
        "FlowControl=none" +
        std::string(46, ' ') +
        "\r\n"
        "Yield=TRUE\r\n"
        "M_Initialization=\r\n"
        "M_MODEM=HAYES\r\n"
        "M_MODEM_INIT=AT&F&C1&D2|\r\n"
        "M_MODEM_RESET=ATZ|\r\n"
        "M_MODEM_HANGUP=~+++~~~ATH0|\r\n"
        "SECURITY_STATE=SECURITY_OFF\r\n"
        "SECURITY_CODE=ZEPHYRUS\r\n"
        "M_DIALSTRING=ATDT" +
        std::string(46, ' ') +
        "\r\n"
        "Debug=FALSE\r\n"
        "ConnectOnStart=FALSE\r\n"
        "SaveOnExit=TRUE\r\n"
        "ScreenEcho=TRUE\r\n"
        "AutoAnswer=TRUE\r\n"
        "K_Image=TRUE\r\n"
        "K_Quote8Bit=never" +
        std::string(45, ' ') +
        "\r\n"
        "K_Compression=FALSE\r\n"
        "K_PacketLength=94\r\n"
        "K_Windows=0\r\n"
        "K_Checksum=0\r\n"
        "TAPI_CONNECTION_MODE=NULL_MODEM\r\n"
        "TAPI_PHONE=123-4567\r\n"
        "TAPI_MODEM=NONE\r\n"
        "M_MODEM_COMPRESSION=MODEM_COMPRESS_ON\r\n"
        "M_MODEM_ERROR_CONTROL=MODEM_ERROR_ON\r\n"
        "SEND_CRLF_WITH_CR=YES\r\n"
        "ZMODEM_RECEIVE_DETECT=OFF\r\n"
        "CRSTL_BLOCK_SIZE= 1024\r\n"
        "CRSTL_WINDOW= 1\r\n"
        "ZMODEM_CRASH=ON\r\n"
        "PROTOCOL_TIMEOUT= 1\r\n"
        "PROTOCOL_DIRECTORY=C:\\\r\n"
        "PROTOCOL_DRIVE=C:\\\r\n";
    // The whole file is compared, so key order, padding and line ends count as much as the values
    // do.
    EXPECT_EQ(readFile(t.ccommPath()), expected);

    // What was written reads back to the same record.
    nvx::app::CommSettings again;
    // The second load meets the padded forms: "1.5" followed by 47 blanks has to decode to 3
    // again, or every save would change the settings for the next start.
    nvx::app::LoadCommSettings(*t.profile, again);
    EXPECT_EQ(again.Parity, 5);
    EXPECT_EQ(again.StopBits, 3);
    EXPECT_EQ(again.TAPI_SELECT, 1);
    EXPECT_EQ(again.ZMODEM_SIZE, 2048);
    EXPECT_EQ(again.Port, 2);
    EXPECT_TRUE(again.SaveOnExit);
}

// ----------------------------------------------------------- ending paths

struct EndingCase {
    const char* name;
    bool saveOnExit;
    // True ends the program through ShutDown, false through the exit menu's exitcomm_Click.
    bool viaShutDown;
};

TEST(EndingPaths, SaveOnlyWhenAskedAndShutDownForcesConnectOnStart) {
    const EndingCase cases[] = {
        {"ShutDown, save on", true, true},
        {"Exit, save on", true, false},
        {"ShutDown, save off", false, true},
        {"Exit, save off", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags are written as 1 and 0 while a save writes TRUE and FALSE. That makes a save
        // visible even when the value itself stays the same: ConnectOnStart=0 turns into
        // ConnectOnStart=FALSE.
        const std::string before = std::string("[Communications]\r\nSaveOnExit=") +
                                   (c.saveOnExit ? "1" : "0") + "\r\nConnectOnStart=0\r\n";
        TestSystem t(before);
        t.dialogs.setLenient(true);
        // The settings must be loaded before either ending runs, since SaveOnExit from the file
        // decides whether anything is written.
        t.sys->lifecycle.Form1_Load();
        const std::string marker = t.host("C:\\Program Files\\Norvane\\NVX\\advancedmode.txt");
        // The marker is created after the start, so whatever happens to it is the work of the
        // ending path.
        writeFile(marker, "advanced\r\n");
        if (c.viaShutDown)
            t.sys->lifecycle.ShutDown();
        else
            t.sys->lifecycle.exitcomm_Click();
        EXPECT_TRUE(t.sys->ended);
        // ShutDown deletes the marker and exitcomm_Click leaves it. This holds with saving on or
        // off, so the removal does not depend on the save.
        EXPECT_EQ(nvx::test::fileExists(marker), !c.viaShutDown);
        const std::string after = readFile(t.ccommPath());
        if (!c.saveOnExit) {
            // With saving off the file must be identical byte for byte, even on the ShutDown path
            // that would otherwise force ConnectOnStart on.
            EXPECT_EQ(after, before);
        } else {
            // The stored setting was off in both cases. The exit path saves it as it was, and
            // ShutDown saves TRUE, so the next start connects by itself.
            EXPECT_NE(after.find(c.viaShutDown ? "ConnectOnStart=TRUE" : "ConnectOnStart=FALSE"),
                      std::string::npos);
        }
    }
}

TEST(EndingPaths, ExitSavesTheToggledMenuStates) {
    // SaveOnExit is left out and so takes its default, on. The two saveonexit clicks below switch
    // it off and back on.
    TestSystem t("[Communications]\r\nConnectOnStart=0\r\n");
    t.dialogs.setLenient(true);
    t.sys->lifecycle.Form1_Load();
    EXPECT_FALSE(t.sys->form1.connectatstart.checked);
    t.sys->lifecycle.connectatstart_Click();
    t.sys->lifecycle.saveonexit_Click();  // off: nothing will be written
    t.sys->lifecycle.saveonexit_Click();  // on again
    EXPECT_TRUE(t.sys->form1.connectatstart.checked);
    t.sys->lifecycle.exitcomm_Click();
    // The click changed the menu mark, and the saved value shows that the exit takes the new state
    // over into the settings instead of writing back what was loaded.
    EXPECT_NE(readFile(t.ccommPath()).find("ConnectOnStart=TRUE"), std::string::npos);
}

// Connect on Startup opens the chosen port; a port never chosen (no
// hand-off file, as after a fresh installation's first run) is not tried.
TEST(StartUp, ConnectOnStartOpensOnlyAChosenPort) {
    // Both passes use the same settings; the only difference is whether the hand-off file exists.
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "a port was chosen" : "no port chosen yet");
        TestSystem t("[Communications]\r\nConnectOnStart=1\r\nPort=COM2\r\n");
        t.dialogs.setLenient(true);
        if (chosen) {
            // The folder has to exist before the file can be written into it.
            std::filesystem::create_directories(t.host("C:\\Program Files\\Norvane\\NVX"));
            // The file is empty: its presence alone marks the port as chosen, and the port number
            // still comes from Port=COM2 in the settings.
            writeFile(t.host(nvx::link::kHandOffFile), "");
        }
        t.sys->lifecycle.Form1_Load();
        // Port 2 is the COM2 of the settings above. It must be open when a port was chosen and
        // stay closed otherwise.
        EXPECT_EQ(t.serial.isOpen(2), chosen);
        // Lenient dialogs let unplanned boxes pass, so the boxes shown are searched by hand:
        // skipping the port must not surface as a failed initialization.
        for (const auto& box : t.dialogs.shown())
            EXPECT_EQ(box.text.find("Failure to Initialize"), std::string::npos) << box.text;
    }
}

TEST(StartUp, WarnsWhenNoPortWasChosenAndRejectsModemModesAtStart) {
    // Two independent obstacles in one start: DIAL is not accepted as a mode at start, and there
    // is no hand-off file, so no port counts as chosen although ConnectOnStart is on.
    TestSystem t("[Communications]\r\nConnectOnStart=1\r\nTAPI_CONNECTION_MODE=DIAL\r\n");
    // The way out follows the fixed text: which setting, and where.
    t.dialogs.expect(
        "Invalid Connection Mode - Select another configuration from Settings Menu\r\n\r\n"
        "The connection mode is DIAL, which is not used at start.  For the direct cable choose "
        "Options > Service on the start screen, then Control > Settings... on the service screen, "
        "and set the Connection mode to NULL_MODEM (direct cable).  The setting is "
        "TAPI_CONNECTION_MODE in " +
        t.ccommPath() + ".");
    // The start screen's search finds no packages on the empty drive.
    t.dialogs.expect("You are missing update software, please download all software!!");
    // The full record is filled in here because icon and title are to be checked along with the
    // text.
    nvx::test::ExpectedBox warn;
    warn.text =
        "You have not selected a serial port. Please select the serial port you are currently "
        "connected to from "
        "the COMMUNICATIONS menu.  If you are using a USB serial converter, check the converters "
        "diagnostic "
        "software for identification of which serial port to use.";
    warn.icon = nvx::ui::Icon::Information;
    warn.title = "No serial port selected..";
    t.dialogs.expect(warn);
    t.sys->lifecycle.Form1_Load();
    // After the warnings the service screen stays hidden and its timer off, so no polling runs on
    // a port that was not opened.
    EXPECT_FALSE(t.sys->form1.screen.visible);
    EXPECT_FALSE(t.sys->timers.Timer1.enabled());
    EXPECT_EQ(t.sys->link.FlashInitState, 1);
}

// A settings file is read once to load every key and written once to save
// them (a huge file took minutes when every key re-read and rewrote it),
// and a save that cannot be written says so for every key.
TEST(SaveCommSettings, ReadsAndWritesTheFileOnceAndCountsAFailedWrite) {
    nvx::test::TempDir dir;
    const std::string path = dir.file("CCOMM.INI");
    // The blanks around the key and the value are deliberate: loading has to see COM3 through
    // them, and the save rewrites the line as Port=COM3.
    writeFile(path, "[Communications]\r\nPort = COM3 \r\n");
    int resolved = 0;
    // The path callback runs when the file is accessed, so counting its calls counts file accesses
    // without a special file system.
    nvx::platform::ProfileFiles profile([&](const std::string&) {
        ++resolved;
        return path;
    });
    nvx::app::CommSettings s;
    nvx::app::LoadCommSettings(profile, s);
    EXPECT_EQ(s.Port, 3);
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(nvx::app::SaveCommSettings(profile, s), 0);
    // The load took one access and the save two more, 1 + 2 = 3. A save that went to the file for
    // every key would push this far higher.
    EXPECT_EQ(resolved, 3);  // read once, written once
    EXPECT_NE(readFile(path).find("Port=COM3"), std::string::npos);

    // A folder where the file should be: the rename over it fails, root or not.
    std::filesystem::create_directories(dir.file("taken/CCOMM.INI/x"));
    nvx::platform::ProfileFiles nowhere(
        [&](const std::string&) { return dir.file("taken/CCOMM.INI"); });
    // One failed write is counted for every key it should have carried. The save covers 42 keys,
    // as the full file expected above shows, so the result lies above 40.
    EXPECT_GT(nvx::app::SaveCommSettings(nowhere, s), 40);
}

// The advanced-mode marker goes from the drive it was written on, and a
// settings save that fails at the end is told, not passed over.
TEST(EndingPaths, ShutDownRemovesTheMarkerOnTheInstallDriveAndTellsAFailedSave) {
    TestSystem t("[Communications]\r\nSaveOnExit=1\r\n");
    t.dialogs.setLenient(true);
    t.sys->lifecycle.Form1_Load();
    // Boxes from the start are not the subject here. They are cleared and strict checking is
    // switched on, so that from now on the ending must show exactly the box expected below.
    t.dialogs.clear();
    t.dialogs.setLenient(false);
    t.paths.setDriveRoot('D', t.dir.file("drive_d"));
    // The install drive is moved away from C, where the other ending tests keep the marker. A
    // removal with a fixed drive letter would miss this file.
    t.sys->found.InstallDrive = "D:\\";
    const std::string marker = t.host("D:\\Program Files\\Norvane\\NVX\\advancedmode.txt");
    writeFile(marker, "advanced\r\n");
    // A folder where CCOMM.INI should be: the save's one write fails.
    std::filesystem::remove(t.ccommPath());
    std::filesystem::create_directories(t.ccommPath() + "/x");
    t.dialogs.expect({"The communication settings could not be saved to " + t.ccommPath() +
                          ". They will be as before when the program starts next.",
                      nvx::ui::Answer::OK, nvx::ui::Buttons::OK, nvx::ui::Icon::Exclamation,
                      std::nullopt, false});
    t.sys->lifecycle.ShutDown();
    // The failed save is reported, but it neither keeps the program open nor stops the marker from
    // being removed.
    EXPECT_TRUE(t.sys->ended);
    EXPECT_FALSE(nvx::test::fileExists(marker));
    EXPECT_TRUE(t.dialogs.allAnswered());
}

// An oversized CCOMM.INI is named at start, its settings are not used, and
// neither ending path writes over it.
TEST(StartUp, AnOversizedSettingsFileIsNamedAndKept) {
    TestSystem t("[Communications]\r\nPort=COM3\r\n");
    // truncate() lengthens the file here: 3 << 20 is 3145728 bytes, three times the 1 MiB limit.
    // The original text stays at the front and the rest is filled with zero bytes.
    ASSERT_EQ(::truncate(t.ccommPath().c_str(), 3 << 20), 0);
    t.dialogs.expect({t.ccommPath() +
                          " is not read: it is larger than 1 MiB.  Its settings are not used, "
                          "and the file is left as it is.",
                      nvx::ui::Answer::OK, nvx::ui::Buttons::OK, nvx::ui::Icon::Exclamation,
                      std::nullopt, false});
    t.dialogs.setLenient(true);
    t.sys->lifecycle.Form1_Load();
    // The file says COM3, so the default 2 shows that none of its content was used.
    EXPECT_EQ(t.sys->settings.Port, 2);
    t.sys->lifecycle.ShutDown();
    // SaveOnExit is on by default, so ShutDown would normally write. The unchanged size and the
    // untouched beginning together show that it did not.
    EXPECT_EQ(std::filesystem::file_size(t.ccommPath()), 3u << 20);
    EXPECT_EQ(readFile(t.ccommPath()).substr(0, 14), "[Communication");
    EXPECT_TRUE(t.dialogs.allAnswered());
}
