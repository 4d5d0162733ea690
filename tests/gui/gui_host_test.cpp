// The host renders a window when its models changed, not on every refresh:
// an idle program with every window open draws nothing, and what the core
// changes on its own (a reply arriving) still reaches the screen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include "gui/Form1Window.h"
#include "gui/GuiHost.h"
#include "main/ProgramWindows.h"
#include "support/TestSystem.h"

namespace {

// A view that counts its renderings.
struct CountingView : nvx::gui::View {
    void sync() override { ++renders; }
    std::optional<uint64_t> revision() const override { return rev; }
    bool shown() const override { return visible; }
    std::optional<uint64_t> rev = 0;
    bool visible = true;
    int renders = 0;
};

// Lets Qt run (the host's refresh timer among it) until `done`, for at most
// 5 s of real time (a hang, not a measure of speed).
bool runQtUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace

TEST(GuiHost, RefreshRendersOnlyShownViewsWhoseRevisionMoved) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    host.pause();  // the test refreshes by hand
    CountingView view;
    host.add(&view);
    host.refresh();
    EXPECT_EQ(view.renders, 1) << "a view never rendered renders once";

    struct Step {
        const char* what;
        std::function<void(CountingView&)> change;
        int renders;  // by the refresh that follows
    };
    const Step steps[] = {
        {"nothing changed", [](CountingView&) {}, 0},
        {"the model changed", [](CountingView& v) { ++*v.rev; }, 1},
        {"hidden and changed", [](CountingView& v) { v.visible = false, ++*v.rev; }, 0},
        {"shown again", [](CountingView& v) { v.visible = true; }, 1},
        {"shown, unchanged", [](CountingView&) {}, 0},
        {"no revision to go by", [](CountingView& v) { v.rev.reset(); }, 1},
        {"still none", [](CountingView&) {}, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const int before = view.renders;
        s.change(view);
        host.refresh();
        EXPECT_EQ(view.renders - before, s.renders);
    }
    // After an event the user made every view is rendered, changed or not.
    view.rev = 7;
    host.refresh();
    const int before = view.renders;
    host.syncAll();
    EXPECT_EQ(view.renders - before, 1);
    host.refresh();
    EXPECT_EQ(view.renders - before, 1) << "the forced rendering counts as seen";
    host.remove(&view);
}

// A reply the core takes in on its own timer shows in the receive box by
// the host's refresh alone, and the counters follow.
TEST(GuiHost, WhatTheCoreChangesOnItsOwnReachesTheWindow) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::Form1Window window(host, nvx::program::windowsOf(*t.sys).form1);
    host.add(&window);
    t.sys->service.show();
    host.syncAll();
    window.findChild<QPushButton*>("Command1")->click();
    ASSERT_TRUE(t.ports.isOpen(2));
    auto* box = window.findChild<QPlainTextEdit*>("Exchange1");
    ASSERT_NE(box, nullptr);

    t.sys->timers.Timer1.start();
    t.ports.deliver(2, "Ready\r\n");
    t.loop.advance(40);
    ASSERT_NE(t.sys->form1.Exchange1.text.find("Ready"), std::string::npos);
    EXPECT_TRUE(runQtUntil([&] { return box->toPlainText().contains("Ready"); }))
        << box->toPlainText().toStdString();
}
