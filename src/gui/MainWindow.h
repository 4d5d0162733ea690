// The start screen window: renders startscreen::Main and forwards the
// user's clicks, menu choices and the right-click pop-up of the
// Communications menu to the core. Also the About box (Form2).
#pragma once

#include <QMainWindow>

#include "gui/GuiHost.h"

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
    explicit MainWindow(GuiHost& host);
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
    app::System& m_sys;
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
    explicit AboutWindow(GuiHost& host);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    GuiHost& m_host;
    app::System& m_sys;
    QLabel* m_label = nullptr;
    bool m_centred = false;
};

// The help text in a plain read-only window, when the desktop has no
// viewer for it.
class ReadmeWindow : public QWidget, public View {
    Q_OBJECT
public:
    explicit ReadmeWindow(GuiHost& host);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    app::System& m_sys;
    QPlainTextEdit* m_text = nullptr;
    uint64_t m_shown = ~uint64_t{0};
};

}  // namespace nvx::gui
