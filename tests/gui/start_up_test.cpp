// What the program does at start beyond its first window: the other
// windows wait until their models show them, the one-copy guard takes over
// a socket left by a copy that crashed, the menu bar's overflow icon is
// made when first drawn, and the artwork is painted without Qt's thread
// pool.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QThreadPool>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui/Artwork.h"
#include "gui/DeferredIcons.h"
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

// The overflow icons, made when first drawn, are the style's own, in both
// directions; a menu bar's overflow button gets one.
TEST(StartUp, DeferredOverflowIconsAreTheStylesOwn) {
    gui::deferOverflowIcons();
    gui::deferOverflowIcons();  // once is enough: the style is not wrapped twice
    auto* proxy = dynamic_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    ASSERT_EQ(dynamic_cast<QProxyStyle*>(proxy->baseStyle()), nullptr);
    for (const auto which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            QStyleOption option;
            option.direction = direction;
            const QIcon deferred = proxy->standardIcon(which, &option);
            const QIcon real = proxy->baseStyle()->standardIcon(which, &option);
            ASSERT_FALSE(deferred.isNull());
            EXPECT_EQ(deferred.actualSize(QSize(16, 16)), real.actualSize(QSize(16, 16)));
            EXPECT_TRUE(deferred.pixmap(16, 16).toImage() == real.pixmap(16, 16).toImage())
                << which << " " << direction;
        }
    }
    QMenuBar bar;
    auto* overflow = bar.findChild<QToolButton*>("qt_menubar_ext_button");
    ASSERT_NE(overflow, nullptr);
    EXPECT_TRUE(overflow->icon().pixmap(16, 16).toImage() ==
                proxy->baseStyle()
                    ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                    .pixmap(16, 16)
                    .toImage());
}

// The threads of Qt's pools in this process (named so by Qt), or -1 where
// the system does not list them.
int pooledThreads() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/self/task", ec);
    if (ec) return -1;
    int n = 0;
    for (const auto& task : it) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("Thread (pooled)", 0) == 0) ++n;
    }
    return n;
}

// Large gradient fills painted in bands give the pixels of one fill, with
// edges inside a pixel too, and at a whole-number scale start no thread.
TEST(StartUp, BandedFillsPaintTheSamePixelsWithoutThreads) {
    struct Case {
        const char* name;
        qreal ratio;  // device pixels to the logical pixel
        QRectF rect;
        QPointF from, to;  // the gradient's line
        bool banded;       // painted without threads
    };
    const Case cases[] = {
        {"start screen sky", 1, {0, 0, 785, 475}, {0, 0}, {0, 475}, true},
        {"left band, right edge inside a pixel", 1, {0, 0, 219.8, 475}, {0, 0}, {219.8, 0}, true},
        {"diagonal, doubled", 2, {0, 0, 460, 315}, {0, 0}, {460, 315}, true},
        {"edges inside pixels, tripled", 3, {3.3, 7.6, 300, 401.7}, {0, 0}, {0, 420}, true},
        {"scaled by 1.25: filled at once", 1.25, {3.3, 7.6, 300, 401.7}, {0, 0}, {0, 420}, false},
    };
    for (const Case& c : cases) {
        QThreadPool::globalInstance()->waitForDone();  // its idle threads end
        QElapsedTimer clock;
        clock.start();
        while (pooledThreads() > 0 && clock.elapsed() < 2000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_LE(pooledThreads(), 0);
        QLinearGradient g(c.from, c.to);
        g.setColorAt(0, QColor(0x14, 0x2f, 0x5c));
        g.setColorAt(0.5, QColor(0xf7, 0xfa, 0xfd, 0x80));
        g.setColorAt(1, QColor(0x1f, 0x7a, 0x8c));
        const QSize size(static_cast<int>(820 * c.ratio), static_cast<int>(480 * c.ratio));
        QImage banded(size, QImage::Format_RGB32), whole(size, QImage::Format_RGB32);
        for (QImage* image : {&banded, &whole}) {
            image->setDevicePixelRatio(c.ratio);
            image->fill(Qt::white);
        }
        {
            QPainter p(&banded);
            p.setRenderHint(QPainter::Antialiasing);
            gui::fillInBands(p, c.rect, g);
        }
        if (c.banded) {
            EXPECT_LE(pooledThreads(), 0) << c.name;
        }
        {
            QPainter p(&whole);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillRect(c.rect, g);
        }
        EXPECT_TRUE(banded == whole) << c.name;
    }
}

}  // namespace
}  // namespace nvx::test
