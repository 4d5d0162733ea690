// The Transfers menu's windows render their models: each item opens its own
// window under its caption, and Crystal's button reaches the ZMODEM window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>

#include "gui/GuiHost.h"
#include "gui/TransferWindows.h"
#include "support/TestSystem.h"

namespace {

QWidget* topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name) return w;
    return nullptr;
}

TEST(TransferWindows, EachItemOpensItsWindowUnderItsCaption) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    for (int i = 0; i < nvx::ui::kTransferItemCount; ++i)
        host.add(new nvx::gui::TransferWindowView(
            host, t.sys->transferWindows.window(static_cast<nvx::ui::TransferItem>(i))));
    ASSERT_TRUE(t.sys->connection.OpenDirectPort());
    const std::pair<const char*, const char*> items[] = {
        {"XMODEM Send...", "Transfer_xsend"},     {"XMODEM CRC Receive...", "Transfer_xcreceive"},
        {"XMODEM-1K Send...", "Transfer_ysend"},  {"True Ymodem Receive...", "Transfer_tyreceive"},
        {"ZMODEM Send...", "Transfer_zmodemsnd"},
    };
    for (const auto& [caption, name] : items) {
        SCOPED_TRACE(caption);
        t.sys->service.transferItem_Click(caption);
        host.syncAll();
        QWidget* w = topLevel(name);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->isVisible());
        const QString item = caption;
        EXPECT_EQ(w->windowTitle(), item.left(item.size() - 3));
        EXPECT_TRUE(w->findChild<QPushButton*>("cmdStart")->isEnabled());
        EXPECT_FALSE(w->findChild<QPushButton*>("cmdCancel")->isEnabled());
        w->close();  // idle: no question
        host.syncAll();
        EXPECT_FALSE(w->isVisible());
    }

    // Send windows list the chosen files; XMODEM keeps one.
    auto& model = t.sys->transferWindows.window(nvx::ui::TransferItem::XmodemSend);
    model.open();
    model.setFiles({"/tmp/a.bin", "/tmp/b.bin"});
    host.syncAll();
    auto* list = topLevel("Transfer_xsend")->findChild<QListWidget*>("lstFiles");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "/tmp/a.bin");

    t.sys->service.transferItem_Click("Crystal Protocol");
    host.syncAll();
    QWidget* crystal = topLevel("Transfer_crysprot");
    ASSERT_TRUE(crystal && crystal->isVisible());
    EXPECT_FALSE(crystal->findChild<QPushButton*>("cmdStart")->isVisible());
    EXPECT_TRUE(crystal->findChild<QLabel*>("lblNote")->text().contains("ZMODEM"));
    crystal->findChild<QPushButton*>("cmdZmodem")->click();
    EXPECT_TRUE(topLevel("Transfer_zmodemsnd")->isVisible());
    EXPECT_TRUE(t.dialogs.allAnswered());
    // The windows hold the System's models: they go before it does.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName().startsWith("Transfer_")) {
            host.remove(dynamic_cast<nvx::gui::View*>(w));
            delete w;
        }
}

// A path chosen in a dialog, named in Latin accents, Greek or Japanese,
// reaches the window's model as the host's own bytes, and the model's host
// paths are shown as they are: none goes through the cycler's code page.
TEST(TransferWindows, DialogPathsReachTheModelUntranscoded) {
    nvx::test::TestSystem t;
    nvx::gui::GuiHost host(t.sys->svc.loop);
    auto* sendView = new nvx::gui::TransferWindowView(
        host, t.sys->transferWindows.window(nvx::ui::TransferItem::ZmodemSend));
    auto* receiveView = new nvx::gui::TransferWindowView(
        host, t.sys->transferWindows.window(nvx::ui::TransferItem::ZmodemReceive));
    host.add(sendView);
    host.add(receiveView);
    auto& send = t.sys->transferWindows.window(nvx::ui::TransferItem::ZmodemSend);
    auto& receive = t.sys->transferWindows.window(nvx::ui::TransferItem::ZmodemReceive);
    for (const std::string name : {"Téléchargements", "Αρχεία", "ダウンロード"}) {
        SCOPED_TRACE(name);
        const std::string folder = t.dir.file(name);
        std::filesystem::create_directories(folder);
        nvx::test::writeFile(folder + "/fw.bin", "S0");

        send.open();
        host.syncAll();
        sendView->chosen({QString::fromStdString(folder + "/fw.bin")});
        host.syncAll();
        ASSERT_EQ(send.model.lstFiles.items.size(), 1u);
        EXPECT_EQ(send.model.lstFiles.items[0], folder + "/fw.bin");
        EXPECT_EQ(sendView->findChild<QListWidget*>("lstFiles")->item(0)->text(),
                  QString::fromStdString(folder + "/fw.bin"));

        receive.open();
        host.syncAll();
        receiveView->chosen({QString::fromStdString(folder)});
        EXPECT_EQ(receive.model.txtFolder.text, folder);
        host.syncAll();
        auto* box = receiveView->findChild<QLineEdit*>("txtFolder");
        EXPECT_EQ(box->text(), QString::fromStdString(folder));
        // Typed into the box and started: the same bytes.
        box->setText(QString::fromStdString(folder + "/in"));
        receiveView->findChild<QPushButton*>("cmdStart")->click();
        EXPECT_EQ(receive.model.txtFolder.text, folder + "/in");
    }
    // CCOMM.INI's protocol folder is the cycler's own text: shown in the
    // host's spelling once mapped.
    t.sys->settings.PROTOCOL_DIRECTORY =
        "C:\\T\xe9l\xe9"
        "charg";
    receive.open();
    host.syncAll();
    EXPECT_TRUE(receiveView->findChild<QLineEdit*>("txtFolder")->text().endsWith("/Télécharg"));
    EXPECT_TRUE(t.dialogs.allAnswered());
    for (QWidget* w : {static_cast<QWidget*>(sendView), static_cast<QWidget*>(receiveView)}) {
        host.remove(dynamic_cast<nvx::gui::View*>(w));
        delete w;
    }
}

}  // namespace
