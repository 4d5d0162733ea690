// The transfer windows of the service screen's Transfers menu: one Qt
// window per ui::TransferWindow model. They render the model, forward
// clicks and closes, and run the file and folder choosers, whose answers
// go into the model.
#pragma once

#include <QWidget>

#include "gui/GuiHost.h"
#include "ui/TransferWindow.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace nvx::gui {

class TransferWindowView : public QWidget, public View {
    Q_OBJECT
public:
    TransferWindowView(GuiHost& host, ui::TransferWindow& model);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;
    // What a file or folder chooser answered (empty: nothing chosen), handed
    // to the model as the host paths they are.
    void chosen(const QStringList& picked);

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void choose();

    GuiHost& m_host;
    ui::TransferWindow& m_model;
    QLabel *m_note, *m_choice, *m_name, *m_lineDelay, *m_file, *m_bytes, *m_rate, *m_timeLeft,
        *m_errors, *m_status;
    QListWidget* m_files;
    QLineEdit *m_folder, *m_receiveName, *m_lineDelayText;
    QProgressBar* m_bar;
    QPushButton *m_chooseButton, *m_start, *m_cancel, *m_close, *m_zmodem;
    uint64_t m_revision = ~uint64_t(0);
    bool m_centred = false;
};

}  // namespace nvx::gui
