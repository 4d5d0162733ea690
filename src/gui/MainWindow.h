// The start screen window: renders the start screen's model and forwards
// the user's clicks, menu choices and the right-click pop-up of the
// Communications menu to its commands. Also the About box (Form2) and the
// help text's window.
#pragma once

#include <QMainWindow>

#include "gui/GuiHost.h"
#include "platform/AppConfig.h"
#include "ui/StartScreenModel.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;

class QPlainTextEdit;

namespace nvx::gui {

class MainWindow : public QMainWindow, public View {
    Q_OBJECT
public:
    struct Parts {
        const ui::StartScreenModel& model;
        ui::StartScreenCommands& commands;
        const platform::AppConfig& config;  // the device each port of the Port menu is mapped to
    };
    MainWindow(GuiHost& host, Parts parts);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    template <typename F>
    void forward(F f);
    void centre();

    GuiHost& m_host;
    const ui::StartScreenModel& m_model;
    ui::StartScreenCommands& m_commands;
    const platform::AppConfig& m_config;
    QWidget* m_body = nullptr;
    QRadioButton* m_optn[3] = {};
    QLineEdit* m_text[3] = {};
    QPushButton* m_command2 = nullptr;
    QAction* m_com[4] = {};
    void describePorts();
    QMenu* m_communications = nullptr;
    bool m_centred = false;
};

class AboutWindow : public QMainWindow, public View {
    Q_OBJECT
public:
    struct Parts {
        const ui::AboutModel& model;
        ui::StartScreenCommands& commands;
    };
    AboutWindow(GuiHost& host, Parts parts);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    const ui::AboutModel& m_model;
    ui::StartScreenCommands& m_commands;
    QLabel* m_label = nullptr;
    bool m_centred = false;
};

// The help text in a plain read-only window, when the desktop has no
// viewer for it.
class ReadmeWindow : public QWidget, public View {
    Q_OBJECT
public:
    explicit ReadmeWindow(ui::ReadmeModel& model);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    ui::ReadmeModel& m_model;
    QPlainTextEdit* m_text = nullptr;
    uint64_t m_shown = ~uint64_t{0};
};

}  // namespace nvx::gui
