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

namespace nvx::bivex {
struct Form7Model;
struct Form8Model;
struct TransferStatModel;
struct TransferProgressModel;
class Form7Commands;
class Form8Commands;
class TransferStatCommands;
}  // namespace nvx::bivex

namespace nvx::gui {

class Form7Window : public QWidget, public View {
    Q_OBJECT
public:
    Form7Window(GuiHost& host, const bivex::Form7Model& model, bivex::Form7Commands& commands);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    const bivex::Form7Model& m_model;
    bivex::Form7Commands& m_commands;
    QLabel* m_label1;
    QLineEdit* m_text1;
    QPushButton *m_command1, *m_command2, *m_command3;
    bool m_centred = false;
};

class Form8Window : public QWidget, public View {
    Q_OBJECT
public:
    Form8Window(GuiHost& host, const bivex::Form8Model& model, bivex::Form8Commands& commands);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    const bivex::Form8Model& m_model;
    bivex::Form8Commands& m_commands;
    QPushButton *m_command1, *m_command2;
    bool m_centred = false;
};

class TransferStatWindow : public QWidget, public View {
    Q_OBJECT
public:
    // `progress`: the rate and time left shown under the counters.
    TransferStatWindow(GuiHost& host, const bivex::TransferStatModel& model,
                       const bivex::TransferProgressModel& progress,
                       bivex::TransferStatCommands& commands);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    const bivex::TransferStatModel& m_model;
    const bivex::TransferProgressModel& m_progress;
    bivex::TransferStatCommands& m_commands;
    void keepClearOfKermitScreens();
    QProgressBar* m_bar;
    bool m_centred = false;
};

// Shows or hides a window as its screen model says, centring it on the
// screen the first time it appears.
void showAsModel(QWidget* window, const ui::ScreenState& s, bool& centred);

}  // namespace nvx::gui
