/*
 * Runs a cycler's firmware update from one window: shows the plan, starts, cancels or repeats the
 * run, and tells how it ended. The state of the run lives in the updater; a timer calls refresh(),
 * which copies log, progress and phase into the widgets and sets the buttons to suit.
 * showPrepared() takes the result of the updater's prepare() and has to come before Start.
 * refresh() also notices the end of a run and calls finished() once, guarded by m_reported, which
 * is cleared before a new run begins. In unattended mode the window starts and closes by itself.
 */
#include "gui/updater/UpdaterWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdlib>

#include "gui/FindCycler.h"
#include "platform/AppConfig.h"
#include "platform/Profile.h"
#include "updater/Backups.h"
#include "updater/History.h"

namespace nvx::gui {

namespace {
// Rounds up to whole seconds, so a rest of 1 ms still shows as 1 s. 59001 ms becomes 60 s and
// prints as "1 min 00 s"; 125000 ms prints as "2 min 05 s".
QString duration(int64_t ms) {
    const int64_t s = (ms + 999) / 1000;
    if (s < 60) return QString("%1 s").arg(s);
    return QString("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}
}  // namespace

// Builds the window without touching the cycler. Plan, serial number row and history stay empty or
// hidden until showPrepared() fills them.
UpdaterWindow::UpdaterWindow(updater::Updater& updater, bool advancedMode)
    : m_updater(updater), m_advanced(advancedMode) {
    setWindowTitle("NV Thermal Cycler Update Utility");
    setObjectName("UpdaterWindow");
    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setObjectName("summary");
    m_summary->setWordWrap(true);
    QFont big = m_summary->font();
    big.setPointSizeF(big.pointSizeF() * 1.2);
    m_summary->setFont(big);
    layout->addWidget(m_summary);
    m_planText = new QLabel(this);
    m_planText->setObjectName("plan");
    m_planText->setWordWrap(true);
    // Rich text is needed for the numbered list, so text from outside has to be escaped before it
    // is put into this label.
    m_planText->setTextFormat(Qt::RichText);
    // The plan is read before Start: it takes the room it needs.
    m_planText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    layout->addWidget(m_planText);
    m_protocols =
        new QCheckBox("Save the cycler's protocols first and restore them afterwards", this);
    m_protocols->setObjectName("protocols");
    m_protocols->setChecked(true);
    // Without advanced mode the box is hidden and onStart() ignores it: the protocols are then
    // saved and restored in any case.
    m_protocols->setVisible(advancedMode);
    layout->addWidget(m_protocols);
    // A cycler in its boot loader cannot tell its serial number; the reset
    // after the flash needs it, so it is settled before Start.
    auto* serialRow = new QHBoxLayout;
    m_serialLabel = new QLabel("Serial number (on the label on the back of the cycler):", this);
    m_serial = new QLineEdit(this);
    m_serial->setObjectName("serial");
    m_serial->setMaxLength(40);
    serialRow->addWidget(m_serialLabel);
    serialRow->addWidget(m_serial, 1);
    layout->addLayout(serialRow);
    m_serialLabel->setVisible(false);
    m_serial->setVisible(false);
    // Typing updates the Start button at once instead of at the next tick of the timer.
    connect(m_serial, &QLineEdit::textChanged, this, [this] { refresh(); });
    m_historyTitle = new QLabel("Last runs for this cycler:", this);
    m_history = new QPlainTextEdit(this);
    m_history->setObjectName("history");
    m_history->setReadOnly(true);
    m_history->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_history->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_history->setMaximumHeight(110);
    layout->addWidget(m_historyTitle);
    layout->addWidget(m_history);
    m_historyTitle->setVisible(false);
    m_history->setVisible(false);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("progress");
    // The updater's progress is a fraction and is shown in thousandths: 0.375 becomes 375, which
    // the bar prints as 37%.
    m_bar->setRange(0, 1000);
    m_bar->setFormat("%p%");
    layout->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    m_step = new QLabel(this);
    m_step->setObjectName("step");
    m_step->setWordWrap(true);
    m_time = new QLabel(this);
    m_time->setObjectName("timeLeft");
    row->addWidget(m_step, 1);
    row->addWidget(m_time);
    layout->addLayout(row);
    // The engine's own step under way: records of the image, programs of
    // the save, or what it waits for.
    m_stepDetail = new QLabel(this);
    m_stepDetail->setObjectName("stepDetail");
    m_stepDetail->setWordWrap(true);
    layout->addWidget(m_stepDetail);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName("log");
    m_log->setReadOnly(true);
    m_log->setMinimumHeight(180);
    layout->addWidget(m_log, 1);
    auto* buttons = new QHBoxLayout;
    m_find = new QPushButton("Find my cycler", this);
    m_find->setObjectName("findCycler");
    m_restore = new QPushButton("Restore protocols from a backup...", this);
    m_restore->setObjectName("restoreBackup");
    buttons->addWidget(m_find);
    buttons->addWidget(m_restore);
    buttons->addStretch(1);
    // Flash again and Start are separate buttons that refresh() shows by phase: Start while the
    // updater is ready, Flash again when it is offered and nothing is running.
    m_flashAgain = new QPushButton("Flash again", this);
    m_flashAgain->setObjectName("flashAgain");
    m_start = new QPushButton("Start", this);
    m_start->setObjectName("start");
    m_start->setDefault(true);
    // One button for two jobs: refresh() renames it to Cancel during a run, and onCancel() looks
    // at the phase to decide which is meant.
    m_cancel = new QPushButton("Close", this);
    m_cancel->setObjectName("cancel");
    buttons->addWidget(m_flashAgain);
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    // Fits a laptop's 1366x768 screen with the title bar and a panel.
    resize(680, 680);

    connect(m_start, &QPushButton::clicked, this, &UpdaterWindow::onStart);
    connect(m_flashAgain, &QPushButton::clicked, this, &UpdaterWindow::onFlashAgain);
    connect(m_cancel, &QPushButton::clicked, this, &UpdaterWindow::onCancel);
    connect(m_restore, &QPushButton::clicked, this, &UpdaterWindow::onRestoreFromBackup);
    connect(m_find, &QPushButton::clicked, this, &UpdaterWindow::onFindCycler);
    // The window polls the updater, so a change shows up to a quarter of a second late unless a
    // handler calls refresh() itself.
    m_refresh.setInterval(250);
    connect(&m_refresh, &QTimer::timeout, this, &UpdaterWindow::refresh);
    m_refresh.start();
    refresh();
}

// Builds the plan as a numbered list, with each step escaped because the label reads HTML. The
// closing note is true only before a run, so callers leave it out once one has begun.
QString UpdaterWindow::planHtml(bool withStartNote) const {
    const auto& plan = m_updater.plan();
    QString html = "What will be done:<ol>";
    for (const auto& step : plan.steps)
        html += "<li>" + QString::fromStdString(step).toHtmlEscaped() + "</li>";
    html += "</ol>";
    if (withStartNote)
        html += "Expected time: about " + duration(plan.expectedMs) +
                ". Keep the cycler switched on and the cable attached until the end. Nothing is "
                "changed before you press Start.";
    return html;
}

// Fills the window from the plan, or shows why there is none. The plan decides between three
// headlines: an ordinary update, a cycler found in its boot loader, and an earlier update that did
// not finish.
void UpdaterWindow::showPrepared(bool ok) {
    const auto& plan = m_updater.plan();
    if (!ok) {
        m_summary->setText("The update cannot start.");
        m_planText->setText(QString::fromStdString(m_updater.outcome()).toHtmlEscaped());
        m_start->setEnabled(false);
        refresh();
        // Closing waits for the event loop, so the caller of this method can finish its work on
        // the window first.
        if (m_unattended) QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    QString summary =
        QString("%1, serial number %2: firmware %3 will be replaced by package version %4.")
            .arg(updater::modelName(plan.model))
            .arg(plan.serial.empty() ? QString("unknown") : QString::fromStdString(plan.serial))
            .arg(plan.firmware.empty() ? QString("(unknown)")
                                       : QString::fromStdString(plan.firmware))
            .arg(QString::fromStdString(plan.packageVersion));
    // Replaces the ordinary headline. If both flags are set the boot loader text wins, and both
    // texts take model, port and package version in the same order.
    if (plan.bootMode || plan.unfinished) {
        summary =
            QString(plan.bootMode
                        ? "The %1 on %2 is in its boot loader: an update did not finish, and "
                          "its firmware (package version %3) must be written again with "
                          "\"Flash again\"."
                        : "An update of the %1 on %2 did not finish: what it holds now is not "
                          "saved, and its firmware (package version %3) is written again "
                          "with \"Flash again\".")
                .arg(updater::modelName(plan.model))
                .arg(QString::fromStdString(m_updater.portName()))
                .arg(QString::fromStdString(plan.packageVersion));
        // The user learns before the run whether there is a saved set to put back, since the flash
        // can no longer be preceded by a save.
        if (!m_updater.restoreSource().empty())
            summary += QString(" Then the protocols saved in %1 are restored.")
                           .arg(QString::fromStdString(m_updater.restoreSource()));
        else
            summary += " No protocols will be restored: none are saved for this serial number.";
    }
    if (plan.bootMode) {
        m_serialLabel->setVisible(true);
        m_serial->setVisible(true);
        // A number that is already known is filled in and can still be corrected. The change also
        // triggers refresh(), which then allows Start.
        m_serial->setText(QString::fromStdString(plan.serial));
        // The updater's own note on the number takes the place of the request to type it.
        if (!plan.serialNote.empty())
            summary += QString::fromStdString(plan.serialNote);
        else if (plan.serial.empty())
            summary += " Type the cycler's serial number before Flash again.";
    }
    m_summary->setText(summary);
    m_planText->setText(planHtml(true));
    // Only the caption changes. The button still runs onStart(), which checks the serial number;
    // onFlashAgain() belongs to the other button.
    if (plan.bootMode || plan.unfinished) m_start->setText("Flash again");
    showHistory();
    refresh();
    // Unattended, the run starts by itself once the event loop is back. In the boot loader without
    // a serial number it does not, because someone has to type the number first.
    if (m_unattended && !(plan.bootMode && plan.serial.empty()))
        QTimer::singleShot(0, this, &UpdaterWindow::onStart);
}

// Shows the latest runs recorded for this serial number. With no serial number there is nothing to
// match, and the history is left as it is.
void UpdaterWindow::showHistory() {
    const std::string serial = m_updater.plan().serial;
    if (serial.empty()) return;
    const auto read = updater::readHistory(m_updater.historyFile());
    std::vector<updater::RunRecord> runs;
    for (const auto& r : read.records)
        if (r.serial == serial) runs.push_back(r);
    // A history without runs for this cycler stays hidden, but a read error is shown even then.
    if (runs.empty() && read.error.empty()) return;
    // Keeps the last five in the order of the file: of eight runs the first three go.
    if (runs.size() > 5) runs.erase(runs.begin(), runs.end() - 5);
    m_history->setPlainText(
        QString::fromStdString(read.error.empty() ? updater::historyTable(runs)
                                                  : "The history cannot be read: " + read.error));
    m_historyTitle->setVisible(true);
    m_history->setVisible(true);
}

// Copies the updater's present state into the widgets. It may be called at any time and as often
// as wanted; the handlers call it after each action so that the buttons do not lag behind.
void UpdaterWindow::refresh() {
    const auto& log = m_updater.log();
    // m_logShown counts the lines already copied, so each call appends just the new ones. This
    // relies on the log growing at its end.
    for (; m_logShown < log.size(); ++m_logShown)
        m_log->appendPlainText(QString::fromStdString(log[m_logShown]));
    const auto phase = m_updater.phase();
    const bool running = phase == updater::Phase::Running;
    m_bar->setValue(static_cast<int>(m_updater.progress() * 1000));
    m_step->setText(QString::fromStdString(m_updater.stepText()));
    m_time->setText(running ? "about " + duration(m_updater.remainingMs()) + " left" : QString());
    const auto& engine = m_updater.engine();
    const auto& step = engine.progress;
    m_stepDetail->setText(
        running && step.active()
            ? QString::fromStdString(step.stepLine() + "\n" +
                                     step.detailLine(engine.line.svc.loop.nowMs()))
            : QString());
    m_start->setVisible(phase == updater::Phase::Ready);
    // When the serial number row is shown, Start also waits for something other than blanks in it.
    // Whether the number is acceptable is checked later, by setSerial() in onStart().
    m_start->setEnabled(phase == updater::Phase::Ready &&
                        (!m_serial->isVisible() || !m_serial->text().trimmed().isEmpty()));
    // The number is fixed once the run has left the ready phase, so the field cannot show a
    // different one from the one in use.
    m_serial->setEnabled(phase == updater::Phase::Ready);
    m_restore->setVisible(m_updater.restoreOffered());
    // Another cycler cannot be chosen while this one is being written.
    m_find->setEnabled(!running);
    m_protocols->setEnabled(phase == updater::Phase::Ready && m_advanced);
    m_flashAgain->setVisible(m_updater.flashAgainOffered() && !running);
    m_cancel->setText(running ? "Cancel" : "Close");
    if (m_updater.finished() && !m_reported) finished();
}

// Shows the outcome of a run: headline, plan, end of the log, the history with its new entry, and
// then a message or, unattended, the closing of the window.
void UpdaterWindow::finished() {
    // Set first, so that a tick of the timer that comes in from here on does not report the same
    // end again.
    m_reported = true;
    const bool ok = m_updater.phase() == updater::Phase::Completed;
    m_summary->setText(ok ? QString::fromStdString(m_updater.stepText())
                          : QString("The update did not complete."));
    // What was planned stays in view; the note that nothing changes before
    // Start no longer holds.
    m_planText->setText(planHtml(false));
    m_log->moveCursor(QTextCursor::End);
    m_log->ensureCursorVisible();
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
    showHistory();
    if (m_unattended) {
        // closeEvent() leaves out its boot loader question in unattended mode, so nothing waits
        // for an answer here.
        close();
        return;
    }
    // The run and its record are complete by now. The message does not
    // block: a window closed or a session ended while it is up loses
    // nothing, and the updater is never held inside its own end step.
    auto* box =
        new QMessageBox(ok ? QMessageBox::Information : QMessageBox::Critical, windowTitle(),
                        QString::fromStdString(m_updater.outcome()), QMessageBox::Ok, this);
    box->setObjectName("outcomeMessage");
    // The box frees itself when it is closed; as a child of the window it also goes if the window
    // goes first.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Reached from the Start button and, unattended, from the timer in showPrepared().
void UpdaterWindow::onStart() {
    // setSerial() refuses a number it cannot accept. That happens before anything is started, so
    // the message can promise that nothing was changed.
    if (m_serial->isVisible() && !m_updater.setSerial(m_serial->text().toStdString())) {
        QMessageBox::warning(this, windowTitle(),
                             "Type the serial number from the label on the back of the cycler "
                             "(letters and digits). Nothing has been changed.");
        return;
    }
    m_planText->setText(planHtml(false));
    updater::RunChoices choices;
    // The box counts only in advanced mode. Simple mode gives true whatever the hidden box holds;
    // advanced mode with the box cleared gives false.
    choices.saveAndRestore = !m_advanced || m_protocols->isChecked();
    // Cleared before start(), so a run that ends at once is still reported by the refresh() below.
    m_reported = false;
    m_updater.start(choices);
    refresh();
}

// Repeats the writing after a run that failed. The serial number and the choice about protocols
// are not asked for again here.
void UpdaterWindow::onFlashAgain() {
    m_reported = false;
    // The headline of the run that failed gives way to this one's.
    m_summary->setText("Flash again: the firmware is being written again.");
    m_planText->setText(planHtml(false));
    m_updater.flashAgain();
    refresh();
}

void UpdaterWindow::onCancel() {
    if (m_updater.phase() != updater::Phase::Running) {
        close();
        return;
    }
    // The question runs an event loop of its own, so the timer keeps ticking and the display goes
    // on changing while it is open.
    const auto answer =
        QMessageBox::question(this, windowTitle(),
                              "Cancel the update? If the flash has already been erased, the cycler "
                              "stays in its boot loader until you "
                              "use \"Flash again\".");
    if (answer == QMessageBox::Yes) m_updater.cancel();
    refresh();
}

// A running update cannot be closed away: the user is asked first, through onCancel(), and a
// cycler left without firmware needs a second confirmation.
void UpdaterWindow::closeEvent(QCloseEvent* event) {
    if (m_updater.phase() == updater::Phase::Running) {
        onCancel();
        // The phase is read again because the answer may have been No, or the cancel may need time
        // to take effect. In both cases the window stays and the user can close it later.
        if (m_updater.phase() == updater::Phase::Running) {
            event->ignore();
            return;
        }
    }
    // Unattended there is nobody to answer, so the question is skipped. Otherwise No is the
    // default, and a stray Enter does not leave the cycler unusable.
    if (m_updater.flashAgainOffered() && !m_unattended) {
        const auto answer = QMessageBox::question(
            this, windowTitle(),
            "The cycler is left in its boot loader and cannot be used until its firmware is "
            "written again. Close anyway? (The next Continue in nvx offers \"Flash again\".)",
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

// Asks for the folder, then for consent, then once more if the set came from a different cycler.
// Nothing is sent to the cycler until all of these are answered.
void UpdaterWindow::onRestoreFromBackup() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, "Choose the run folder whose protocols are restored (run-N)",
        QString::fromStdString(m_updater.serialFolder()));
    if (folder.isEmpty()) return;
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        "Write the protocols saved in " + folder +
            " into the cycler? Protocols of the same name on the cycler are replaced. They are "
            "read back afterwards to check them.");
    if (answer != QMessageBox::Yes) return;
    const QString other = otherCyclersSet(folder.toStdString(), m_updater.plan().serial);
    if (!other.isEmpty() &&
        QMessageBox::warning(this, windowTitle(), other, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes)
        return;
    m_reported = false;
    if (!m_updater.restoreFrom(folder.toStdString())) {
        // A refused restore starts no run, so the flag goes back up; otherwise refresh() could
        // announce the end of an earlier run as a new one. The warning below tells the reason
        // instead.
        m_reported = true;
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(m_updater.outcome()));
    }
    refresh();
}

// Returns the warning to show, or an empty string if none is needed. With the saved set unreadable
// or either serial number unknown there is nothing to compare, so no warning is given.
QString UpdaterWindow::otherCyclersSet(const std::string& runFolder, const std::string& serial) {
    const auto set = updater::readSavedSet(runFolder);
    if (!set || set->serial.empty() || serial.empty() || set->serial == serial) return {};
    // All three texts go in with one call of arg(), so a percent sign in the folder's name is not
    // taken for a place marker.
    return QString(
               "The protocols in %1 were saved from the cycler with serial number %2, but this "
               "cycler is %3. Its protocols of the same names would be replaced by another "
               "cycler's.\n\nRestore the protocols of %2 into %3?")
        .arg(QString::fromStdString(runFolder), QString::fromStdString(set->serial),
             QString::fromStdString(serial));
}

// Lets the user pick another cycler, points the updater at it and prepares the window anew.
void UpdaterWindow::onFindCycler() {
    platform::AppConfig config;
    // The profile keeps a reference to config through this function, so config has to be declared
    // first and live longer.
    platform::ProfileFiles profile(
        [&config](const std::string& name) { return config.profilePath(name); });
    const auto found =
        findMyCycler(this, m_updater.engine().line.svc.loop, config, profile,
                     QString("This updater works on %1. Choose the cycler to update:")
                         .arg(QString::fromStdString(m_updater.portName())));
    // No choice made: the updater stays with its present cycler and the window is unchanged.
    if (!found) return;
    // A device mapped to a port is used through that port (the port is
    // what the history and nvx's start screen know it by).
    int port = 0;
    // "COM12" gives 12. A name without the prefix, or without a number behind it, leaves 0, and
    // the cycler is then opened by its device while the present port number is kept.
    if (found->port.rfind("COM", 0) == 0) port = std::atoi(found->port.c_str() + 3);
    const auto switched = m_updater.switchTo(port > 0 ? port : m_updater.port(),
                                             port > 0 ? std::string() : found->device);
    // The display is cleared only after a successful switch, so after a failure it still shows the
    // earlier cycler.
    if (!switched) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(switched.error()));
        return;
    }
    // What the window showed of the cycler before goes.
    m_serial->clear();
    m_serialLabel->setVisible(false);
    m_serial->setVisible(false);
    m_historyTitle->setVisible(false);
    m_history->setVisible(false);
    m_history->clear();
    m_start->setText("Start");
    m_start->setEnabled(true);
    m_reported = false;
    showPrepared(m_updater.prepare());
}

}  // namespace nvx::gui
