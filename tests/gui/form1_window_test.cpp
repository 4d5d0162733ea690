// The service screen window drives the real core: buttons reach the link,
// the window shows what the models say.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>

#include "gui/Form1Window.h"
#include "gui/GuiHost.h"
#include "main/ProgramWindows.h"
#include "platform/VirtualEventLoop.h"
#include "support/TestSystem.h"

TEST(Form1Window, OpenAndCloseComFollowTheModel) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::Form1Window window(host, nvx::program::windowsOf(*t.sys).form1);
    host.add(&window);
    t.sys->service.show();
    host.syncAll();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Norvane Updater Service Screen");

    auto* open = window.findChild<QPushButton*>("Command1");
    auto* label = window.findChild<QLabel*>("Label3");
    auto* send = window.findChild<QPlainTextEdit*>("Exchange");
    ASSERT_TRUE(open && label && send);
    EXPECT_EQ(label->text(), "Comm Port Closed");
    EXPECT_FALSE(send->isEnabled());
    open->click();
    EXPECT_EQ(label->text(), "Port 2 is open..");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(t.ports.isOpen(2));
    // The upgrade-step buttons are carried but never shown.
    ASSERT_NE(window.findChild<QPushButton*>("Command8"), nullptr);
    EXPECT_FALSE(window.findChild<QPushButton*>("Command8")->isVisible());

    // Typed keys go to the cycler and are echoed into the send box.
    send->setFocus();
    for (char c : std::string("AB")) {
        QKeyEvent press(QEvent::KeyPress, c, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(send, &press);
    }
    EXPECT_EQ(t.ports.written(2), "AB");
    EXPECT_EQ(send->toPlainText(), "AB");

    if (const char* shot = std::getenv("NVX_SCREENSHOT_DIR"))
        window.grab().save(QString(shot) + "/form1.png");

    window.findChild<QPushButton*>("Command11")->click();
    EXPECT_EQ(label->text(), "Port 2 is closed");
    EXPECT_FALSE(send->isEnabled());
}

namespace {
// A virtual loop that can pretend to be inside a blocking wait.
class BlockingLoop : public nvx::platform::VirtualEventLoop {
public:
    bool blocking() const override { return blockingNow; }
    bool blockingNow = false;
};
}  // namespace

// The added strip shows the engine's step: a wait as a countdown in words
// without a bar, a counted step with its bar.
TEST(Form1Window, TheStepStripShowsWaitsAndCounts) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::Form1Window window(host, nvx::program::windowsOf(*t.sys).form1);
    host.add(&window);
    t.sys->service.show();
    auto& progress = t.sys->engine.progress;
    auto* step = window.findChild<QLabel*>("lblStep");
    auto* detail = window.findChild<QLabel*>("lblStepDetail");
    auto* bar = window.findChild<QProgressBar*>("barStep");
    ASSERT_TRUE(step && detail && bar);

    progress.begin(t.loop.nowMs(), "Initialising the flash", "", 0);
    progress.wait(t.loop.nowMs(), "Waiting for the cycler to erase its flash", 5000);
    t.loop.advance(1500);
    host.syncAll();
    EXPECT_EQ(step->text(), "Initialising the flash");
    EXPECT_EQ(detail->text(), "Waiting for the cycler to erase its flash: 4 s left");
    EXPECT_FALSE(bar->isVisible());

    progress.begin(t.loop.nowMs(), "Restoring the protocols", "programs restored", 8, 400);
    t.loop.advance(800);
    progress.advance(t.loop.nowMs(), 2);
    host.syncAll();
    EXPECT_EQ(detail->text(), "2 of 8 programs restored, 25%, 2.5 programs/s, 3 s left");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), 25);
}

TEST(GuiHost, AWindowCannotBeClosedDuringABlockingWait) {
    nvx::test::TestSystem t;
    BlockingLoop loop;
    nvx::app::System sys(nvx::app::Services{loop, t.dialogs, t.serial, t.kermit, *t.profile,
                                            t.paths, t.process, *t.config});
    nvx::gui::GuiHost host(loop);
    nvx::gui::Form1Window window(host, nvx::program::windowsOf(sys).form1);
    host.add(&window);
    sys.service.show();
    host.syncAll();
    loop.blockingNow = true;
    window.close();
    EXPECT_FALSE(sys.ended) << "the close reached the core during a wait";
    loop.blockingNow = false;
    window.close();  // closing the service screen ends the program
    EXPECT_TRUE(sys.ended);
}
