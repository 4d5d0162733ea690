// "Find my cycler" where nvx itself holds one of the devices open: it says
// so and offers to close it; kept open, the device is listed as nvx's own,
// not as another program's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "gui/FindCycler.h"
#include "platform/AppConfig.h"
#include "platform/SteadyEventLoop.h"
#include "support/Files.h"
#include "support/PtyPair.h"

namespace nvx::test {
namespace {

// Answers the question about nvx's own port, then closes the list of what
// answered, keeping what each showed.
struct ModalAnswers {
    QMessageBox::StandardButton closeOwn;
    QString question;
    QStringList listed;
    QTimer timer;
    explicit ModalAnswers(QMessageBox::StandardButton answer) : closeOwn(answer) {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                question = box->text();
                box->button(closeOwn)->click();
            } else if (auto* list = qobject_cast<QInputDialog*>(modal)) {
                listed = list->comboBoxItems();
                list->reject();
            }
        });
        timer.start(20);
    }
};

TEST(FindCyclerWindow, NvxsOwnOpenPortIsNamedAndOfferedForClosing) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TempDir dir;
    platform::AppConfig config(dir.file("config"));
    ASSERT_TRUE(config.set("Ports", "COM1", pty.a()));
    platform::ProfileFiles profile([&](const std::string& name) { return dir.file(name); });
    platform::SteadyEventLoop loop;

    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "closed for the scan" : "kept open");
        bool closed = false;
        ModalAnswers answers(answer);
        const auto found =
            gui::findMyCycler(nullptr, loop, config, profile,
                              "Choose:", gui::OwnPort{pty.a(), "COM1", [&] { closed = true; }});
        EXPECT_FALSE(found.has_value());
        EXPECT_TRUE(answers.question.contains("nvx itself has " + QString::fromStdString(pty.a())))
            << answers.question.toStdString();
        EXPECT_EQ(closed, answer == QMessageBox::Yes);
        const QStringList ours = answers.listed.filter(QString::fromStdString(pty.a()));
        ASSERT_EQ(ours.size(), 1) << answers.listed.join("\n").toStdString();
        EXPECT_EQ(ours[0].contains("held open by nvx itself as COM1"), answer == QMessageBox::No)
            << ours[0].toStdString();
        EXPECT_FALSE(ours[0].contains("another program")) << ours[0].toStdString();
    }
}

}  // namespace
}  // namespace nvx::test
