// Every window of the program on a laptop's 1366x768 screen: each one, with
// its frame, fits on it, and its OK, Cancel, Close and Exit buttons lie
// inside the part of the window that is shown.
// The simulator before Qt: Qt defines a macro named emit.
#include "sim/MemoryAttach.h"
// (keep this order)
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <QTabWidget>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "gui/GuiHost.h"
#include "gui/updater/UpdaterWindow.h"
#include "main/ProgramWindows.h"
#include "sim/Packages.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;
// A title bar and a panel of the desktop take at least this much height.
constexpr int kDesktopMargin = 64;

void show(ui::ScreenState& s) {
    s.loaded = true;
    s.visible = true;
    s.touch();
}

bool isClosingButton(const QAbstractButton* b) {
    QString text = b->text();
    text.remove('&');
    return text == "OK" || text == "Cancel" || text == "Close" || text == "Exit";
}

// The button's rectangle in its window, clipped by every scroll area it lies
// in: what of it the user can see without scrolling.
QRect visiblePart(const QWidget* b, const QWidget* window) {
    QRect r(b->mapTo(window, QPoint(0, 0)), b->size());
    for (const QWidget* p = b->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (const auto* area = qobject_cast<const QScrollArea*>(p)) {
            const QWidget* view = area->viewport();
            r &= QRect(view->mapTo(window, QPoint(0, 0)), view->size());
        }
    }
    return r & window->rect();
}

void expectFitsALaptop(QWidget* w) {
    const std::string name = (w->objectName() + " \"" + w->windowTitle() + "\"").toStdString();
    // The smallest the window can be made is what counts for a window that
    // can be resized; a fixed one has only its own size.
    QSize least = w->minimumSize().expandedTo(w->minimumSizeHint());
    if (w->layout() == nullptr || w->minimumSize() == w->maximumSize()) least = w->size();
    EXPECT_LE(least.width(), kScreenWidth) << name;
    EXPECT_LE(least.height(), kScreenHeight - kDesktopMargin) << name;
    // As first shown, too.
    EXPECT_LE(w->height(), kScreenHeight - kDesktopMargin) << name;
    if (const char* shot = std::getenv("NVX_SCREENSHOT_DIR")) {
        w->grab().save(QString(shot) + "/size-" + w->objectName() + ".png");
        for (QTabWidget* pages : w->findChildren<QTabWidget*>()) {
            for (int i = 1; i < pages->count(); ++i) {
                pages->setCurrentIndex(i);
                w->grab().save(QString(shot) + "/size-" + w->objectName() + "-" +
                               QString::number(i) + ".png");
            }
            pages->setCurrentIndex(0);
        }
    }

    // At the size it gets on that screen, its closing buttons are in view.
    w->resize(w->size().boundedTo(QSize(kScreenWidth, kScreenHeight - kDesktopMargin)));
    QApplication::processEvents();
    for (const QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(w) || !isClosingButton(b)) continue;
        const QRect seen = visiblePart(b, w);
        EXPECT_EQ(seen.size(), b->size()) << name << ": " << b->text().toStdString()
                                          << " is cut to " << seen.width() << "x" << seen.height();
    }
}

TEST(WindowSizes, EveryWindowFitsALaptopScreenWithItsButtonsInView) {
    TestSystem t;
    app::System& sys = *t.sys;
    gui::GuiHost host(sys.svc.loop);
    program::createWindows(host, sys);
    for (ui::ScreenState* s :
         {&sys.form1.screen, &sys.service.settingsWindow.screen, &sys.startScreen.model().screen,
          &sys.startScreen.about().screen, &sys.startScreen.readme().screen,
          &sys.search.model().screen, &sys.transfer.form7.screen, &sys.transfer.form8.screen,
          &sys.transfer.transferStat.screen, &sys.wizard.bivex2.screen, &sys.wizard.bivex1.screen,
          &static_cast<ui::ScreenState&>(sys.dialup.ConnectStatus),
          &static_cast<ui::ScreenState&>(sys.dialup.Form28)})
        show(*s);
    for (int i = 0; i < ui::kTransferItemCount; ++i)
        show(sys.transferWindows.window(static_cast<ui::TransferItem>(i)).model.screen);
    host.syncAll();
    QApplication::processEvents();

    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->parentWidget()) continue;
        if (w->inherits("QMenu")) continue;
        ++windows;
        expectFitsALaptop(w);
    }
    EXPECT_GT(windows, 10);
}

TEST(WindowSizes, TheUpdatersWindowFitsALaptopScreenWithItsPlan) {
    TestSystem t;
    sim::SimOptions o;
    o.model = sim::Model::Helion;
    sim::CyclerSim cycler(o, sim::virtualClock(t.loop));
    sim::attachToMemoryPort(cycler, t.ports, 1, t.loop);
    sim::writePackages(t.host("C:\\Program Files\\Norvane\\NVX"), sim::PackageOptions{});
    updater::Options options;
    options.port = 1;
    options.advancedMode = true;  // the most it shows
    updater::Updater up(link::LineServices{t.loop, t.serial, t.kermit, *t.profile, t.paths},
                        t.dialogs, options);
    gui::UpdaterWindow window(up, true);
    window.setObjectName("UpdaterWindow");
    window.show();
    window.showPrepared(up.prepare());
    QApplication::processEvents();
    ASSERT_EQ(up.phase(), updater::Phase::Ready) << up.outcome();
    expectFitsALaptop(&window);
}

}  // namespace
}  // namespace nvx::test
