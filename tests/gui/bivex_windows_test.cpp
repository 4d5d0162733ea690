// The Bivex and Kermit windows render their models and forward clicks and
// closes to the core.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "gui/BivexWindows.h"
#include "gui/KermitWindows.h"
#include "gui/QtEventLoop.h"
#include "gui/WizardButton.h"
#include "support/TestSystem.h"

namespace {

using nvx::ui::Answer;

// Renders a window at a device pixel ratio, as a 96 or 144 dpi screen would.
void shoot(QWidget& w, const char* name, qreal ratio) {
    // Without the environment variable nothing is rendered or written, so an ordinary run does
    // only the checks.
    const char* dir = std::getenv("NVX_SCREENSHOT_DIR");
    if (!dir) return;
    // The image is sized in device pixels while painting stays in logical ones: a 400 by 300
    // window at ratio 1.5 gives a 600 by 450 image that the window fills. Without the device pixel
    // ratio set next, the window would cover only the top left part.
    QImage img(w.size() * ratio, QImage::Format_ARGB32);
    img.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels, so whatever the window leaves unpainted would be
    // noise.
    img.fill(Qt::white);
    QPainter p(&img);
    w.render(&p);
    p.end();
    img.save(QString("%1/%2@%3.png").arg(dir, name).arg(ratio));
}

TEST(BivexWindows, Bivex2ButtonsReachTheWizardAndTheModelHidesTheWindow) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::Bivex2Window window(host, t.sys->wizard.bivex2, t.sys->wizard);
    host.add(&window);
    t.sys->wizard.showBivex2();
    // Stopped at once so that no tick of this timer can change the wizard while the window is
    // being checked.
    t.sys->wizard.Timer2.stop();
    // showBivex2 works on the model; the window follows when the host syncs it.
    host.syncAll();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "NV Thermal Cycler Software Update Utility");
    // Widgets are found by object name, so renaming one in the window makes the lookup return null
    // and the test fail.
    auto* help = window.findChild<nvx::gui::WizardButton*>("cmdHelp");
    auto* back = window.findChild<nvx::gui::WizardButton*>("cmdBack");
    ASSERT_TRUE(help && back);
    EXPECT_FALSE(help->isVisible());
    EXPECT_EQ(window.findChild<nvx::gui::WizardButton*>("cmdProceed")->toolTip(),
              "Proceed with upgrade");
    shoot(window, "bivex2", 1.0);
    shoot(window, "bivex2", 1.5);

    // The answer has to be queued before the click, because the question is asked while click() is
    // still running.
    t.dialogs.expect("You want to go back?", Answer::Yes);
    back->click();
    // No syncAll comes before this check: handling the click must itself bring the window in line
    // with the model.
    EXPECT_FALSE(window.isVisible());

    // A close the user takes back leaves the wizard open.
    t.sys->wizard.showBivex2();
    t.sys->wizard.Timer2.stop();
    host.syncAll();
    t.dialogs.expect("Are you sure you want to exit?", Answer::No);
    window.close();
    // Answering No has to refuse the close event as well as keep the program running, hence both
    // checks.
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(t.sys->ended);
}

TEST(BivexWindows, TransferStatusShowsProgressAndRevealsTheErrorFields) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::TransferStatWindow window(host, t.sys->transfer.transferStat,
                                        t.sys->transfer.progress, t.sys->transfer);
    nvx::gui::Bivex1Window bivex1(host, t.sys->wizard.bivex1, t.sys->wizard);
    host.add(&window);
    host.add(&bivex1);
    auto& kt = t.sys->transfer;
    kt.showTransferStat();
    // These values go straight into the model with no transfer running, so the checks below test
    // only the path from model to widgets.
    kt.transferStat.ProgressBar1.value = 42;
    kt.transferStat.Label2.text = "4200";
    kt.transferStat.Label3.text = "10000";
    host.syncAll();
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Transfer Status");
    EXPECT_EQ(window.findChild<QProgressBar*>("ProgressBar1")->value(), 42);
    EXPECT_EQ(window.findChild<QLabel*>("Label2")->text(), "4200");
    EXPECT_EQ(window.findChild<QLabel*>("Label1")->text(), "1");
    auto* errors = window.findChild<QLineEdit*>("Text4");
    EXPECT_FALSE(errors->isVisible());
    // The click changes the model, and the error field appears with the sync after it.
    kt.Form1_Command7_Click();
    host.syncAll();
    EXPECT_TRUE(errors->isVisible());
    shoot(window, "transferstat", 1.0);
    t.sys->wizard.showBivex1();
    host.syncAll();
    shoot(bivex1, "bivex1", 1.5);

    // Idle: closing asks nothing.
    window.close();
    EXPECT_FALSE(window.isVisible());
    // shown() keeps the boxes that came up, so an empty list proves the close went through without
    // a question.
    EXPECT_TRUE(t.dialogs.shown().empty());
}

// A transfer's poll spends nearly all its time in a blocking wait: a close
// that arrives then is held, and asked about once the wait is over.
TEST(BivexWindows, ClosingTheStatusScreenDuringAWaitStillAsks) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    // A second event loop stands in for the blocking wait; the host holds back closes that arrive
    // while this loop is waiting.
    nvx::gui::QtEventLoop waits;
    host.holdClosesDuring(&waits);
    nvx::gui::TransferStatWindow window(host, t.sys->transfer.transferStat,
                                        t.sys->transfer.progress, t.sys->transfer);
    host.add(&window);
    t.sys->transfer.showTransferStat();
    // A state other than idle is what makes the close ask; the idle close in the test before asks
    // nothing.
    t.sys->transfer_flags.TransferState = 5;
    host.syncAll();
    ASSERT_TRUE(window.isVisible());

    // Due 10 ms into a 100 ms wait, so the close arrives while sleep() is still running.
    QTimer::singleShot(10, &window, [&] { window.close(); });
    waits.sleep(100);
    EXPECT_TRUE(t.dialogs.shown().empty());  // not inside the wait

    // Queued only after the wait, since the question belongs to the held close that processEvents
    // delivers next.
    t.dialogs.expect(
        {"Transfer is in progress or transfer pending.  Quitting may corrupt Bivex!  "
         "Are you sure you want to Exit?",
         Answer::No, nvx::ui::Buttons::YesNo, nvx::ui::Icon::Critical, std::nullopt, false});
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.dialogs.allAnswered());
    EXPECT_TRUE(window.isVisible());
}

// Both are centred when they appear; the status screen must leave the
// Cancel buttons of the send and receive screens in reach.
TEST(BivexWindows, TheStatusScreenLeavesTheCancelButtonsClear) {
    // Each direction gets its own system and windows, so nothing left by the send screen can
    // affect the receive screen.
    for (const bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "receive");
        nvx::test::TestSystem t;
        nvx::gui::GuiHost host(t.sys->svc.loop);
        nvx::gui::Form7Window form7(host, t.sys->transfer.form7, t.sys->transfer);
        nvx::gui::Form8Window form8(host, t.sys->transfer.form8, t.sys->transfer);
        nvx::gui::TransferStatWindow status(host, t.sys->transfer.transferStat,
                                            t.sys->transfer.progress, t.sys->transfer);
        for (nvx::gui::View* v : std::initializer_list<nvx::gui::View*>{&form7, &form8, &status})
            host.add(v);
        if (send)
            t.sys->transfer.Form1_Command6_Click();
        else
            t.sys->transfer.Form1_kreceive_Click();
        // The transfer screen is synced before the status screen is shown, so the two appear one
        // after the other, each placing itself.
        host.syncAll();
        t.sys->transfer.showTransferStat();
        host.syncAll();
        // The two forms are different classes, so one is cast to give the conditional a common
        // type.
        QWidget& screen = send ? static_cast<QWidget&>(form7) : form8;
        ASSERT_TRUE(screen.isVisible() && status.isVisible());
        auto* cancel = screen.findChild<QPushButton*>("Command2");
        // A button's position is relative to its parent; it is mapped to the screen because
        // frameGeometry() is in screen coordinates and includes the title bar.
        const QRect cancelRect(cancel->mapToGlobal(QPoint(0, 0)), cancel->size());
        EXPECT_FALSE(status.frameGeometry().intersects(cancelRect));
    }
}

TEST(BivexWindows, Form7CancelReturnsToTheServiceScreen) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    nvx::gui::Form7Window window(host, t.sys->transfer.form7, t.sys->transfer);
    host.add(&window);
    t.sys->transfer.Form1_Command6_Click();
    host.syncAll();
    ASSERT_TRUE(window.isVisible());
    // With no Bivex folder set by the test, the box holds the bare file name.
    EXPECT_EQ(window.findChild<QLineEdit*>("Text1")->text(), "dload.zip");
    window.findChild<QPushButton*>("Command2")->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(t.sys->form1.screen.visible);

    // The box shows what Begin will send, and cannot be edited.
    t.sys->found.BivexFolder = "C:\\X\\";
    // Folder and flag are changed before the screen is opened again, and the new path must replace
    // the earlier text. The folder brings its own trailing backslash: "C:\X\" and "dload5.zip"
    // give "C:\X\dload5.zip".
    t.sys->transfer_flags.BivexFrontEnd106 = true;
    t.sys->transfer.Form1_Command6_Click();
    host.syncAll();
    auto* text1 = window.findChild<QLineEdit*>("Text1");
    EXPECT_EQ(text1->text(), "C:\\X\\dload5.zip");
    EXPECT_TRUE(text1->isReadOnly());
    window.findChild<QPushButton*>("Command2")->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(t.sys->form1.screen.visible);
}

}  // namespace
