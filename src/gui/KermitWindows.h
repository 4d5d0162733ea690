// The Kermit windows: Form7 (send), Form8 (receive) and TRANSFERSTAT (the
// progress of either). They render the models of bivex::KermitTransfer
// and forward clicks and window closes to it.
#pragma once

#include <QWidget>

#include "gui/GuiHost.h"
#include "ui/Controls.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace nvx::gui {

class Form7Window : public QWidget, public View {
    Q_OBJECT
public:
    explicit Form7Window(GuiHost& host);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    app::System& m_sys;
    QLabel* m_label1;
    QLineEdit* m_text1;
    QPushButton *m_command1, *m_command2, *m_command3;
    bool m_centred = false;
};

class Form8Window : public QWidget, public View {
    Q_OBJECT
public:
    explicit Form8Window(GuiHost& host);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    app::System& m_sys;
    QPushButton *m_command1, *m_command2;
    bool m_centred = false;
};

class TransferStatWindow : public QWidget, public View {
    Q_OBJECT
public:
    explicit TransferStatWindow(GuiHost& host);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    app::System& m_sys;
    void keepClearOfKermitScreens();
    QProgressBar* m_bar;
    bool m_centred = false;
};

// Shows or hides a window as its screen model says, centring it on the
// screen the first time it appears.
void showAsModel(QWidget* window, const ui::ScreenState& s, bool& centred);

}  // namespace nvx::gui
