// Closing the file-search window ends the program through ShutDown, so the
// settings are saved as on every other way out.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>

#include "gui/GuiHost.h"
#include "gui/WinSeekWindow.h"
#include "support/TestSystem.h"

TEST(WinSeekWindow, ClosingItSavesTheSettingsAndEndsTheProgram) {
    nvx::test::TestSystem t("[Communications]\r\nSaveOnExit=1\r\nConnectOnStart=0\r\n");
    t.dialogs.setLenient(true);
    t.sys->lifecycle.Form1_Load();
    nvx::gui::GuiHost host(*t.sys);
    nvx::gui::WinSeekWindow window(host);
    host.add(&window);
    QCloseEvent close;
    QCoreApplication::sendEvent(&window, &close);
    EXPECT_TRUE(t.sys->ended);
    EXPECT_NE(nvx::test::readFile(t.ccommPath()).find("ConnectOnStart=TRUE"), std::string::npos);
}
