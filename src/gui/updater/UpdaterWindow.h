// The updater's window: what will be done, a Start button, then the run
// with its progress, time left, the step in words and a log of what went
// over the line. Made for laboratory staff: one decision (Start), and after
// a failure one plain sentence of what state the cycler is in.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "updater/Updater.h"

namespace nvx::gui {

class UpdaterWindow : public QWidget {
    Q_OBJECT
public:
    UpdaterWindow(updater::Updater& updater, bool advancedMode);
    // Shows the result of prepare(): the plan, or why the update cannot start.
    void showPrepared(bool ok);
    void refresh();
    // Start as soon as the plan is known, and close at the end.
    void setUnattended(bool on) { m_unattended = on; }
    // The question asked before protocols saved from another cycler are
    // restored into the one with `serial`; empty when the set is this
    // cycler's own (or names no serial number).
    static QString otherCyclersSet(const std::string& runFolder, const std::string& serial);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void onStart();
    void onFlashAgain();
    void onCancel();
    void onRestoreFromBackup();
    void onFindCycler();
    void finished();
    void showHistory();
    QString planHtml(bool withStartNote) const;

    updater::Updater& m_updater;
    bool m_advanced;
    QLabel* m_summary;
    QLabel* m_planText;
    QCheckBox* m_protocols;
    QLabel* m_serialLabel;
    QLineEdit* m_serial;
    QLabel* m_historyTitle;
    QPlainTextEdit* m_history;
    QPushButton* m_restore;
    QPushButton* m_find;
    QProgressBar* m_bar;
    QLabel* m_step;
    QLabel* m_time;
    QLabel* m_stepDetail;
    QPlainTextEdit* m_log;
    QPushButton* m_start;
    QPushButton* m_flashAgain;
    QPushButton* m_cancel;
    QTimer m_refresh;
    size_t m_logShown = 0;
    bool m_reported = false;
    bool m_unattended = false;
};

}  // namespace nvx::gui
