// The dial-up windows: ConnectStatus follows a modem dial step by step and
// its Cancel button ends the dial; Form28 centres itself when loaded.
// The simulator before Qt: Qt defines a macro named emit.
#include "sim/MemoryAttach.h"
// (keep this order)
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "gui/DialupWindows.h"
#include "support/TestSystem.h"

TEST(DialupWindows, ConnectStatusFollowsTheDialAndCancelEndsIt) {
    nvx::test::TestSystem t;
    // Cycler and modem both run on the test loop's virtual clock, so the long dial below costs no
    // real waiting.
    nvx::sim::CyclerSim cycler({.model = nvx::sim::Model::Helion}, nvx::sim::virtualClock(t.loop));
    nvx::sim::ModemOptions slow;
    // The dial must outlast the click on Cancel: the click is due at 3000 ms, well inside these
    // 20000 ms.
    slow.dialDelayMs = 20000;
    nvx::sim::HayesModem modem(slow, nvx::sim::virtualClock(t.loop));
    nvx::sim::attachThroughModem(modem, cycler, t.ports, 2, t.loop, 1);
    // Must be the port the modem was attached to above, or the dial would not reach it.
    t.sys->settings.Port = 2;
    t.sys->settings.TAPI_CONNECTION_MODE = 3;
    t.sys->settings.TAPI_PHONE = "555-0100";

    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::ConnectStatusWindow window(t.sys->dialup);
    host.add(&window);
    auto* text = window.findChild<QLabel*>("Text1");
    auto* bar = window.findChild<QProgressBar*>("ProgressBar1");
    auto* cancel = window.findChild<QPushButton*>("Cancel");
    ASSERT_TRUE(text && bar && cancel);

    // What the window showed at each redraw, and a click on Cancel mid-dial.
    std::vector<std::string> shown;
    // Scheduled before ConnectLink is called, because that call returns only when the dial is
    // over; the click has to run from the loop inside it.
    t.loop.callAfter(3000, [&] {
        t.loop.post([&] {
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(text->text().toStdString(), "Dialing Number: 555-0100");
            cancel->click();
        });
    });
    nvx::platform::Timer watch(t.loop, "watch", 10);
    watch.setOnTick([&] {
        // Sampling only while the window is visible makes the last entry the state just before
        // Cancel closed it.
        if (window.isVisible())
            shown.push_back(text->text().toStdString() + "|" + std::to_string(bar->value()));
    });
    watch.start();
    t.sys->connection.ConnectLink();
    watch.stop();

    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(t.dialogs.shown().empty());
    EXPECT_FALSE(t.ports.isOpen(2));
    EXPECT_EQ(window.windowTitle(), "Connection Status");
    ASSERT_FALSE(shown.empty());
    // Searched for anywhere in the list, since a step that lasts longer than 10 ms is sampled more
    // than once.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Reset Modem 2|20"), shown.end());
    // The bar already stands at 100 while the number is being dialled, so a full bar does not mean
    // a connection.
    EXPECT_EQ(shown.back(), "Dialing Number: 555-0100|100");
}

TEST(DialupWindows, Form28CentresItselfWhenLoaded) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::Form28Window window(t.sys->dialup);
    auto& m = t.sys->dialup.Form28;
    // The model is filled in by hand and the window synced directly, so no modem database is read.
    m.loaded = m.visible = true;
    m.ProgressBar1 = 40;
    window.sync();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Modem File Progress");
    EXPECT_EQ(window.findChild<QLabel*>("Label1")->text(), "Reading Modem Database");
    EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBar1")->value(), 40);
    const QRect screen = window.screen()->availableGeometry();
    // Centres are whole pixels, so rounding can shift them slightly; two pixels of difference are
    // accepted. The available geometry leaves out panels and task bars.
    EXPECT_LE(std::abs(window.frameGeometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(window.frameGeometry().center().y() - screen.center().y()), 2);
}
