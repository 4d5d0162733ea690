// The dial-up windows: ConnectStatus (the steps of a modem or telephony
// connection, with a Cancel button) and Form28 ("Modem File Progress").
// They render the models of dialup::Dialup.
#pragma once

#include <QWidget>

#include "dialup/Dialup.h"
#include "gui/GuiHost.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace nvx::gui {

class ConnectStatusWindow : public QWidget, public View {
    Q_OBJECT
public:
    explicit ConnectStatusWindow(dialup::Dialup& dialup);
    ~ConnectStatusWindow() override;
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    // Closing the window asks the running mode to stop, as Cancel does.
    void closeEvent(QCloseEvent* e) override;

private:
    dialup::Dialup& m_dialup;
    QLabel* m_text1;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    bool m_centred = false;
    uint64_t m_revision = ~uint64_t{0};
};

class Form28Window : public QWidget, public View {
    Q_OBJECT
public:
    explicit Form28Window(const dialup::Dialup& dialup);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

private:
    const dialup::Dialup& m_dialup;
    QLabel* m_label1;
    QProgressBar* m_bar;
    bool m_centred = false;
};

}  // namespace nvx::gui
