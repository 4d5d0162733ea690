#include "gui/updater/UpdaterWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

namespace nvx::gui {

namespace {
QString duration(int64_t ms) {
    const int64_t s = (ms + 999) / 1000;
    if (s < 60) return QString("%1 s").arg(s);
    return QString("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}
}  // namespace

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
    m_planText->setTextFormat(Qt::RichText);
    // The plan is read before Start: it takes the room it needs.
    m_planText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    layout->addWidget(m_planText);
    m_protocols =
        new QCheckBox("Save the cycler's protocols first and restore them afterwards", this);
    m_protocols->setObjectName("protocols");
    m_protocols->setChecked(true);
    m_protocols->setVisible(advancedMode);
    layout->addWidget(m_protocols);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("progress");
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
    buttons->addStretch(1);
    m_flashAgain = new QPushButton("Flash again", this);
    m_flashAgain->setObjectName("flashAgain");
    m_start = new QPushButton("Start", this);
    m_start->setObjectName("start");
    m_start->setDefault(true);
    m_cancel = new QPushButton("Close", this);
    m_cancel->setObjectName("cancel");
    buttons->addWidget(m_flashAgain);
    buttons->addWidget(m_start);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
    resize(680, 740);

    connect(m_start, &QPushButton::clicked, this, &UpdaterWindow::onStart);
    connect(m_flashAgain, &QPushButton::clicked, this, &UpdaterWindow::onFlashAgain);
    connect(m_cancel, &QPushButton::clicked, this, &UpdaterWindow::onCancel);
    m_refresh.setInterval(250);
    connect(&m_refresh, &QTimer::timeout, this, &UpdaterWindow::refresh);
    m_refresh.start();
    refresh();
}

void UpdaterWindow::showPrepared(bool ok) {
    const auto& plan = m_updater.plan();
    if (!ok) {
        m_summary->setText("The update cannot start.");
        m_planText->setText(QString::fromStdString(m_updater.outcome()).toHtmlEscaped());
        m_start->setEnabled(false);
        refresh();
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
    if (plan.bootMode)
        summary = QString(
                      "The %1 is in its boot loader: its firmware (package version %2) must be "
                      "written again.")
                      .arg(updater::modelName(plan.model))
                      .arg(QString::fromStdString(plan.packageVersion));
    m_summary->setText(summary);
    QString html = "What will be done:<ol>";
    for (const auto& step : plan.steps)
        html += "<li>" + QString::fromStdString(step).toHtmlEscaped() + "</li>";
    html += "</ol>Expected time: about " + duration(plan.expectedMs) +
            ". Keep the cycler switched on and the cable attached until the end. Nothing is "
            "changed before you "
            "press Start.";
    m_planText->setText(html);
    if (plan.bootMode) m_start->setText("Flash again");
    refresh();
    if (m_unattended) QTimer::singleShot(0, this, &UpdaterWindow::onStart);
}

void UpdaterWindow::refresh() {
    const auto& log = m_updater.log();
    for (; m_logShown < log.size(); ++m_logShown)
        m_log->appendPlainText(QString::fromStdString(log[m_logShown]));
    const auto phase = m_updater.phase();
    const bool running = phase == updater::Phase::Running;
    m_bar->setValue(static_cast<int>(m_updater.progress() * 1000));
    m_step->setText(QString::fromStdString(m_updater.stepText()));
    m_time->setText(running ? "about " + duration(m_updater.remainingMs()) + " left" : QString());
    const auto& engine = m_updater.engine();
    const auto& step = engine.progress;
    m_stepDetail->setText(running && step.active()
                              ? QString::fromStdString(step.stepLine() + "\n" +
                                                       step.detailLine(engine.svc.loop.nowMs()))
                              : QString());
    m_start->setVisible(phase == updater::Phase::Ready);
    m_protocols->setEnabled(phase == updater::Phase::Ready && m_advanced);
    m_flashAgain->setVisible(m_updater.flashAgainOffered() && !running);
    m_cancel->setText(running ? "Cancel" : "Close");
    if (m_updater.finished() && !m_reported) finished();
}

void UpdaterWindow::finished() {
    m_reported = true;
    const bool ok = m_updater.phase() == updater::Phase::Completed;
    m_summary->setText(ok ? "Update complete." : "The update did not complete.");
    if (m_unattended) {
        close();
        return;
    }
    QMessageBox box(ok ? QMessageBox::Information : QMessageBox::Critical, windowTitle(),
                    QString::fromStdString(m_updater.outcome()), QMessageBox::Ok, this);
    box.exec();
}

void UpdaterWindow::onStart() {
    updater::RunChoices choices;
    choices.saveAndRestore = !m_advanced || m_protocols->isChecked();
    m_reported = false;
    m_updater.start(choices);
    refresh();
}

void UpdaterWindow::onFlashAgain() {
    m_reported = false;
    m_updater.flashAgain();
    refresh();
}

void UpdaterWindow::onCancel() {
    if (m_updater.phase() != updater::Phase::Running) {
        close();
        return;
    }
    const auto answer =
        QMessageBox::question(this, windowTitle(),
                              "Cancel the update? If the flash has already been erased, the cycler "
                              "stays in its boot loader until you "
                              "use \"Flash again\".");
    if (answer == QMessageBox::Yes) m_updater.cancel();
    refresh();
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
    if (m_updater.phase() == updater::Phase::Running) {
        onCancel();
        if (m_updater.phase() == updater::Phase::Running) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

}  // namespace nvx::gui
