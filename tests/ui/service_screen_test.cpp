// The service screen's own commands: the settings window and SetPath.
#include <gtest/gtest.h>

#include "support/TestSystem.h"

using nvx::test::TestSystem;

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
    EXPECT_EQ(s.TAPI_CONNECTION_MODE, 3);
    EXPECT_EQ(w.Text1.text, "555-0199");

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

TEST(ServiceScreen, SetPathSetsTheThreeFoldersEvenWhenCancelled) {
    for (const auto& answer : {std::optional<std::string>("D:\\pkgs\\"), std::optional<std::string>()}) {
        TestSystem t;
        t.dialogs.expectInput(answer);
        const std::string path = answer.value_or("");
        t.dialogs.expect("New default path is: " + path);
        t.sys->service.Command9_Click();
        EXPECT_EQ(t.dialogs.prompts().at(0).prompt, "Please enter new path!  (C:\\.....)");
        EXPECT_EQ(t.sys->found.BivexFolder, path);
        EXPECT_EQ(t.sys->found.HelionFolder, path);
        EXPECT_EQ(t.sys->found.QuorvaFolder, path);
    }
}
