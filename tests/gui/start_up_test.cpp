// What the program does at start beyond its first window: the other
// windows wait until their models show them, and the one-copy guard takes
// over a socket left by a copy that crashed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gui/GuiHost.h"
#include "gui/SingleInstance.h"
#include "main/ProgramWindows.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

QStringList windowNames() {
    QStringList names;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget() && !w->objectName().isEmpty())
            names << w->objectName();  // not menus
    return names;
}

TEST(StartUp, WindowsAreMadeWhenTheirModelFirstShowsThem) {
    TestSystem t;
    const QStringList before = windowNames();
    gui::GuiHost host(t.sys->svc.loop);
    program::createWindows(host, *t.sys);
    host.syncAll();
    QStringList made = windowNames();
    for (const QString& name : before) made.removeOne(name);
    EXPECT_EQ(made.join(",").toStdString(), "Main");

    t.sys->service.settings_Click();
    host.syncAll();
    QWidget* settings = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SettingsWindow" && !before.contains("SettingsWindow")) settings = w;
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    t.sys->service.settingsCancel_Click();
    host.syncAll();
    EXPECT_FALSE(settings->isVisible());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!before.contains(w->objectName())) w->deleteLater();
}

// A socket file whose copy has gone refuses connections: the new start
// removes it and listens in its place, and a later start is answered.
TEST(StartUp, OneCopyGuardTakesOverAStaleSocket) {
    TempDir dir;
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = oldRuntime ? oldRuntime : "";
    setenv("XDG_RUNTIME_DIR", dir.file("").c_str(), 1);
    {
        gui::SingleInstance first(QString::fromStdString(dir.file("config")));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = first.path().toStdString();
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(stale);  // the file stays, nobody listens

        ASSERT_FALSE(first.handedToRunning());
        std::atomic<int> raised{0};
        first.onRaise = [&raised] { ++raised; };
        std::atomic<bool> handed{false};
        std::thread second([&] {
            gui::SingleInstance later(QString::fromStdString(dir.file("config")));
            handed = later.handedToRunning();
        });
        QElapsedTimer clock;
        clock.start();
        while (raised == 0 && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.join();
        EXPECT_EQ(raised, 1);
        EXPECT_TRUE(handed);
    }
    if (oldRuntime)
        setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace nvx::test
