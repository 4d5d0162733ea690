// The file-search window: closing it ends the program through ShutDown, so
// the settings are saved as on every other way out; folders in any
// alphabet.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QListWidget>

#include "gui/GuiHost.h"
#include "gui/WinSeekWindow.h"
#include "main/ProgramWindows.h"
#include "platform/Text.h"
#include "support/TestSystem.h"

TEST(WinSeekWindow, ClosingItSavesTheSettingsAndEndsTheProgram) {
    nvx::test::TestSystem t("[Communications]\r\nSaveOnExit=1\r\nConnectOnStart=0\r\n");
    t.dialogs.setLenient(true);
    t.sys->lifecycle.Form1_Load();
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::WinSeekWindow window(host, nvx::program::windowsOf(*t.sys).search);
    host.add(&window);
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_TRUE(t.sys->ended);
    EXPECT_NE(nvx::test::readFile(t.ccommPath()).find("ConnectOnStart=TRUE"), std::string::npos);
}

// A folder named in Latin accents, Greek or Japanese is listed as it is
// spelt, opened by a double click, and searched; only the folder recorded
// for the rest of the program is put in the cycler's code page.
TEST(WinSeekWindow, FoldersInAnyAlphabetAreEnteredAndSearched) {
    const struct {
        const char* name;
        bool fitsCodePage;
    } cases[] = {{"Téléchargements", true}, {"Αρχεία", false}, {"ダウンロード", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nvx::test::TestSystem t;
        const std::string dload = "C:\\Program Files\\Norvane\\NVX\\dload";
        nvx::test::writeFile(t.host(dload) + "/" + c.name + "/helion.txt", "x");
        nvx::gui::GuiHost host(t.sys->svc.loop);
        nvx::gui::WinSeekWindow window(host, nvx::program::windowsOf(*t.sys).search);
        host.add(&window);
        auto& search = t.sys->search;
        search.load();
        search.show();
        host.syncAll();
        auto* dirs = window.findChild<QListWidget*>("dirList");
        const auto rows = dirs->findItems(QString::fromStdString(c.name), Qt::MatchEndsWith);
        ASSERT_EQ(rows.size(), 1);
        emit dirs->itemDoubleClicked(rows[0]);
        EXPECT_EQ(search.model().dirList.path, dload + "\\" + c.name);
        auto* files = window.findChild<QListWidget*>("filList");
        ASSERT_EQ(files->count(), 1);
        EXPECT_EQ(files->item(0)->text(), "helion.txt");

        search.ClearSearch();
        search.setDirPath(dload);
        t.dialogs.expect("You are missing update software, please download all software!!");
        search.cmdSearch_Click();
        search.show();  // the search hides the window when it ends
        host.syncAll();
        const std::string found = dload + "\\" + c.name + "\\helion.txt";
        EXPECT_EQ(search.model().lstFoundFiles.items, std::vector<std::string>{found});
        auto* shown = window.findChild<QListWidget*>("lstFoundFiles");
        ASSERT_EQ(shown->count(), 1);
        EXPECT_EQ(shown->item(0)->text(), QString::fromStdString(found));
        EXPECT_TRUE(search.HelionFound);
        if (c.fitsCodePage) {
            EXPECT_EQ(t.sys->found.HelionFolder,
                      nvx::platform::utf8ToCp1252(dload + "\\" + c.name + "\\"));
        }
        host.remove(&window);
    }
}
