// The service screen's own commands: the settings window and SetPath.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Text.h"
#include "support/TestSystem.h"

using nvx::test::TestSystem;

// Drives the service screen by calling its click handlers and editing the settings window's
// controls directly, then checks the settings, the window's visibility and the dialogs. Each test
// builds its own TestSystem, so no stored value carries over from one to the next. settings_Click
// fills the controls from the settings, and settingsOk_Click checks them and copies them back, so
// a test edits between the two calls. An expected dialog is queued before the click that raises
// it. The transfer options also go through a saved CCOMM.INI and a second system.
TEST(ServiceScreen, SettingsWindowShowsTheStoredModeAndStoresTheChoice) {
    TestSystem t;
    auto& s = t.sys->settings;
    auto& w = t.sys->service.settingsWindow;
    s.TAPI_CONNECTION_MODE = 7;  // not a known mode: shown as DIAL, and becomes DIAL
    s.TAPI_PHONE = "555-0199";
    t.sys->service.settings_Click();
    EXPECT_TRUE(w.screen.visible);
    EXPECT_TRUE(w.Option2.checked);
    EXPECT_TRUE(w.Option5.checked);
    // Opening the window is enough to replace the unknown 7 with 3 in the settings; OK has not
    // been clicked yet.
    EXPECT_EQ(s.TAPI_CONNECTION_MODE, 3);
    EXPECT_EQ(w.Text1.text, "555-0199");

    // The test clears the old choice itself before setting the new one, so two options never stand
    // checked together when OK reads them.
    w.Option5.checked = false;
    w.Option3.checked = true;
    w.Option2.checked = false;
    w.Option1.checked = true;
    w.Text1.text = "123";
    t.sys->service.settingsOk_Click();
    EXPECT_FALSE(w.screen.visible);
    EXPECT_EQ(s.TAPI_CONNECTION_MODE, 1);
    EXPECT_EQ(s.TAPI_SELECT, 1);
    EXPECT_EQ(s.TAPI_PHONE, "123");
}

// The line settings: shown from the settings, stored by OK, left alone by
// Cancel, and a line the serial layer cannot set refused with the window
// left open.
TEST(ServiceScreen, SettingsWindowEditsTheSerialLine) {
    TestSystem t;
    auto& s = t.sys->settings;
    auto& w = t.sys->service.settingsWindow;
    // All five values differ from the ones edit() enters below, so a field that OK failed to store
    // would show up.
    s.Speed = 128000;
    s.Parity = 4;  // mark
    s.DataBits = 5;
    s.StopBits = 3;  // one and a half
    s.FlowControl = 0;
    t.sys->service.settings_Click();
    EXPECT_EQ(w.cboSpeed.text, "128000");
    EXPECT_EQ(w.cboParity.items.at(w.cboParity.selected), "mark");
    EXPECT_EQ(w.cboDataBits.items.at(w.cboDataBits.selected), "5");
    EXPECT_EQ(w.cboStopBits.items.at(w.cboStopBits.selected), "1.5");
    EXPECT_EQ(w.cboFlowControl.items.at(w.cboFlowControl.selected), "hardware (RTS/CTS)");

    // Selects by the text shown, so the test does not depend on the order of the list. A text that
    // is not in the list leaves the selection as it was.
    auto pick = [](nvx::ui::ListControl& l, const std::string& item) {
        for (size_t i = 0; i < l.items.size(); ++i)
            if (l.items[i] == item) l.selected = static_cast<int>(i);
    };
    auto edit = [&] {
        w.cboSpeed.text = "57600";
        pick(w.cboParity, "even");
        pick(w.cboDataBits, "7");
        pick(w.cboStopBits, "2");
        pick(w.cboFlowControl, "software (XON/XOFF)");
    };
    edit();
    t.sys->service.settingsCancel_Click();
    EXPECT_EQ(s.Speed, 128000);
    EXPECT_EQ(s.Parity, 4);
    EXPECT_EQ(s.StopBits, 3);

    // Reopening loads the stored line into the controls again, so the edits dropped by Cancel have
    // to be entered a second time.
    t.sys->service.settings_Click();
    edit();
    t.sys->service.settingsOk_Click();
    EXPECT_FALSE(w.screen.visible);
    EXPECT_EQ(s.Speed, 57600);
    // The stored numbers are codes, not list positions or bit counts: even is 3 where mark was 4,
    // and 2 stop bits are 2 where one and a half was 3.
    EXPECT_EQ(s.Parity, 3);
    EXPECT_EQ(s.DataBits, 7);
    EXPECT_EQ(s.StopBits, 2);
    EXPECT_EQ(s.FlowControl, 1);
}

TEST(ServiceScreen, SettingsWindowRefusesALineTheSerialLayerCannotSet) {
    // 299 and 256001 lie one step outside the allowed range, and "96OO" has letters O for zeros.
    // The last two rows have a good speed, so only the pairing of data bits and stop bits can
    // refuse them.
    const struct {
        const char* speed;
        const char* dataBits;
        const char* stopBits;
        const char* message;
    } cases[] = {
        {"299", "8", "1",
         "The speed must be a whole number of bits per second from 300 to 256000."},
        {"256001", "8", "1",
         "The speed must be a whole number of bits per second from 300 to 256000."},
        {"96OO", "8", "1",
         "The speed must be a whole number of bits per second from 300 to 256000."},
        {"", "8", "1", "The speed must be a whole number of bits per second from 300 to 256000."},
        {"9600", "8", "1.5", "One and a half stop bits go with 5 data bits only."},
        {"9600", "5", "2", "With 5 data bits the stop bits are 1 or 1.5, not 2."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.speed) + " " + c.dataBits + " " + c.stopBits);
        // A new system for each row starts from 9600, 8 and 1, which the checks at the end of the
        // loop rely on.
        TestSystem t;
        auto& w = t.sys->service.settingsWindow;
        t.sys->service.settings_Click();
        w.cboSpeed.text = c.speed;
        // The pairs hold pointers to the window's own lists, so the selection made through the
        // copy reaches the window.
        for (auto [list, item] :
             {std::pair{&w.cboDataBits, c.dataBits}, std::pair{&w.cboStopBits, c.stopBits}})
            for (size_t i = 0; i < list->items.size(); ++i)
                if (list->items[i] == item) list->selected = static_cast<int>(i);
        t.dialogs.expect({c.message, nvx::ui::Answer::OK, nvx::ui::Buttons::OK,
                          nvx::ui::Icon::Exclamation, "Communications Settings"});
        t.sys->service.settingsOk_Click();
        EXPECT_TRUE(w.screen.visible);
        // A refusal must store nothing, not even the fields that were good. In the row with 5 data
        // bits and 2 stop bits, DataBits must still be 8.
        EXPECT_EQ(t.sys->settings.Speed, 9600);
        EXPECT_EQ(t.sys->settings.StopBits, 1);
        EXPECT_EQ(t.sys->settings.DataBits, 8);
    }
}

TEST(ServiceScreen, SetPathSetsTheThreeFoldersEvenWhenCancelled) {
    for (const auto& answer :
         {std::optional<std::string>("D:\\pkgs\\"), std::optional<std::string>()}) {
        TestSystem t;
        t.dialogs.expectInput(answer);
        // A cancelled input box gives no value, which counts as an empty path: the message then
        // ends after the colon and all three folders become empty.
        const std::string path = answer.value_or("");
        t.dialogs.expect("New default path is: " + path);
        t.sys->service.Command9_Click();
        EXPECT_EQ(t.dialogs.prompts().at(0).prompt, "Please enter new path!  (C:\\.....)");
        EXPECT_EQ(t.sys->found.BivexFolder, path);
        EXPECT_EQ(t.sys->found.HelionFolder, path);
        EXPECT_EQ(t.sys->found.QuorvaFolder, path);
    }
}

// The transfer and terminal options of CCOMM.INI: shown from the settings,
// stored by OK, written in the file's own forms and read back the same.
TEST(ServiceScreen, TransferOptionsMakeTheRoundTripThroughTheFile) {
    TestSystem t(
        "[Communications]\r\nZMODEM_RECEIVE_DETECT=OFF\r\nZMODEM_CRASH=ON\r\n"
        "SEND_CRLF_WITH_CR=YES\r\nDebug=0\r\nPROTOCOL_DRIVE=D:\\\r\n"
        "PROTOCOL_DIRECTORY=incoming\r\n");
    // Dialogs raised while the form loads are not under test. Strict mode returns and the record
    // is cleared before the window opens, so the later refusal is matched exactly.
    t.dialogs.setLenient(true);
    t.sys->lifecycle.Form1_Load();
    t.dialogs.setLenient(false);
    t.dialogs.clear();
    auto& w = t.sys->service.settingsWindow;
    t.sys->service.settings_Click();
    EXPECT_FALSE(w.chkZmodemReceiveDetect.checked);
    EXPECT_TRUE(w.chkZmodemCrash.checked);
    EXPECT_TRUE(w.chkSendCrlf.checked);
    EXPECT_FALSE(w.chkDebug.checked);
    EXPECT_EQ(w.txtProtocolFolder.text, "D:\\incoming");
    EXPECT_EQ(w.lblProtocolFolderHost.text, "That is " + t.host("D:\\incoming"));

    // Each flag is turned to the opposite of its loaded value, so a flag that was not written
    // cannot pass by chance.
    w.chkZmodemReceiveDetect.checked = true;
    w.chkZmodemCrash.checked = false;
    w.chkSendCrlf.checked = false;
    w.chkDebug.checked = true;
    t.sys->service.protocolFolderChanged("incoming");  // no drive: refused by OK
    t.dialogs.expect({"The protocol folder must be a path on a drive, such as C:\\incoming.",
                      nvx::ui::Answer::OK, nvx::ui::Buttons::OK, nvx::ui::Icon::Exclamation,
                      "Communications Settings", false});
    t.sys->service.settingsOk_Click();
    EXPECT_TRUE(w.screen.visible);
    // The window is still open with the other edits in place, so only the folder needs correcting.
    // The literal is split after \xe9 because the c that follows is a hex digit and would be read
    // as part of the escape.
    t.sys->service.protocolFolderChanged(
        "C:\\T\xe9l\xe9"
        "chargements");
    t.sys->service.settingsOk_Click();
    EXPECT_FALSE(w.screen.visible);

    t.sys->lifecycle.exitcomm_Click();
    const std::string file = nvx::test::readFile(t.ccommPath());
    // Each text includes its line end, so a longer value does not match. Debug was read as 0 but
    // is written as TRUE, and the directory key now holds the full path beside its drive.
    for (const char* line : {"ZMODEM_RECEIVE_DETECT=ON\r\n", "ZMODEM_CRASH=OFF\r\n",
                             "SEND_CRLF_WITH_CR=NO\r\n", "Debug=TRUE\r\n",
                             "PROTOCOL_DIRECTORY=C:\\T\xe9l\xe9"
                             "chargements\r\n",
                             "PROTOCOL_DRIVE=C:\\\r\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    // The second system knows only the saved text, so what its window shows must have come from
    // the file. The full path must come back without the drive put in front twice.
    TestSystem again(file);
    again.dialogs.setLenient(true);
    again.sys->lifecycle.Form1_Load();
    again.sys->service.settings_Click();
    const auto& w2 = again.sys->service.settingsWindow;
    EXPECT_TRUE(w2.chkZmodemReceiveDetect.checked);
    EXPECT_FALSE(w2.chkZmodemCrash.checked);
    EXPECT_FALSE(w2.chkSendCrlf.checked);
    EXPECT_TRUE(w2.chkDebug.checked);
    EXPECT_EQ(w2.txtProtocolFolder.text,
              "C:\\T\xe9l\xe9"
              "chargements");
}

// A folder picked in the chooser is stored in its Windows form; one that
// CCOMM.INI cannot name (outside the drives, or in letters the code page
// lacks) is refused.
TEST(ServiceScreen, AChosenProtocolFolderIsStoredInItsWindowsForm) {
    TestSystem t;
    auto& w = t.sys->service.settingsWindow;
    t.sys->service.settings_Click();
    t.sys->service.protocolFolderChosen(
        t.host("C:\\T\xe9l\xe9"
               "chargements"));
    EXPECT_EQ(w.txtProtocolFolder.text,
              "C:\\T\xe9l\xe9"
              "chargements");
    // This folder is on drive C, so only its Japanese letters, which code page 1252 lacks, can
    // cause the refusal.
    std::vector<std::string> refused = {t.host("C:\\") + "/ダウンロード"};
#ifndef _WIN32
    // On Windows every folder is on a drive: only the host's own folders can
    // lie outside them.
    refused.push_back("/nvx-elsewhere");
#endif
    for (const std::string& host : refused) {
        SCOPED_TRACE(host);
        // The message carries the path in code page 1252, so the expected text goes through the
        // same conversion, whatever becomes of the letters that do not fit.
        t.dialogs.expectPrefix(nvx::platform::utf8ToCp1252(host) +
                               " cannot be the protocol folder");
        t.sys->service.protocolFolderChosen(host);
        // A refused choice leaves the folder accepted earlier in the box.
        EXPECT_EQ(w.txtProtocolFolder.text,
                  "C:\\T\xe9l\xe9"
                  "chargements");
    }
    EXPECT_TRUE(t.dialogs.allAnswered());
}
