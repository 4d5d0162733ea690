// The service screen window: terminal, counters, port controls, tools and
// the menus. Renders ui::Form1Model and forwards events to the core.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <functional>

#include "gui/GuiHost.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QAction;

namespace nvx::gui {

class Form1Window : public QMainWindow, public View {
    Q_OBJECT
public:
    explicit Form1Window(GuiHost& host);
    void sync() override;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void buildMenus();
    QPushButton* button(const char* name, int l, int t, int w, int h);
    QLabel* label(const char* name, int l, int t, int w, int h, bool grey = false);
    template <typename F>
    void onClick(QPushButton* b, F f);

    GuiHost& m_host;
    app::System& m_sys;
    QWidget* m_body = nullptr;
    QPlainTextEdit* m_exchange = nullptr;
    QPlainTextEdit* m_exchange1 = nullptr;
    QLabel* m_stepLabel = nullptr;
    QLabel* m_stepDetail = nullptr;
    QProgressBar* m_stepBar = nullptr;
    QMap<QString, QLabel*> m_labels;
    QMap<QString, QPushButton*> m_buttons;
    QMap<QString, QAction*> m_actions;
    std::function<void(int)> m_keyHandler;
};

// The communications settings window of the service screen.
class SettingsWindow : public QWidget, public View {
    Q_OBJECT
public:
    explicit SettingsWindow(GuiHost& host);
    void sync() override;
    // Fills the port lists from the devices present; stores the choices.
    void listPorts();
    void savePorts();

protected:
    void showEvent(QShowEvent* e) override;

private:
    GuiHost& m_host;
    app::System& m_sys;
};

}  // namespace nvx::gui
