// The download center's library loader in a build without the embedded
// browser: the start screen's button then opens the page in the desktop's
// browser.
#include <gtest/gtest.h>

#include "gui/BrowserLibrary.h"
#include "gui/GuiHost.h"
#include "support/TestSystem.h"

TEST(BrowserLibrary, WithoutTheLibraryTheButtonOpensThePageInTheDesktopBrowser) {
    nvx::test::TestSystem t;
    t.config->set("Download", "Host", "downloads.example.com");
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::BrowserLibrary library(host, t.sys->download,
                                     QString::fromStdString(t.dir.file("no-such-folder")));
    t.sys->startScreen.Command1_Click();
    EXPECT_EQ(library.window(), nullptr);
    EXPECT_FALSE(t.sys->download.loaded());
    EXPECT_EQ(
        t.process.addresses,
        std::vector<std::string>{"https://downloads.example.com/html/support/upgrade/index.html"});
    // A second click tries again and opens the page again.
    t.sys->startScreen.Command1_Click();
    EXPECT_EQ(t.process.addresses.size(), 2u);
}
