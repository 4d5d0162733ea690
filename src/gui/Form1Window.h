// The service screen window: terminal, counters, port controls, tools and
// the menus. Renders ui::Form1Model and forwards events to the core.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/FindCycler.h"
#include "gui/GuiHost.h"
#include "link/CommSettings.h"
#include "link/Scan.h"
#include "link/StepProgress.h"
#include "platform/AppConfig.h"
#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/SerialDevices.h"
#include "ui/Form1Commands.h"
#include "ui/Form1Model.h"
#include "ui/ServiceScreen.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QAction;

namespace nvx::gui {

class Form1Window : public QMainWindow, public View {
    Q_OBJECT
public:
    // The screen's model, the upgrade step under way (shown at the loop's
    // time) and where the user's clicks and keys go.
    struct Parts {
        ui::Form1Model& model;
        const link::StepProgress& progress;
        const platform::EventLoop& loop;
        ui::Form1Commands& commands;
    };
    Form1Window(GuiHost& host, Parts parts);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void buildMenus();
    // The terminal's boxes: their text is decoded only when it changed.
    void showTerminal(int box, const ui::Control& c);

    GuiHost& m_host;
    Parts m_parts;
    QWidget* m_body = nullptr;
    QPlainTextEdit* m_exchange = nullptr;
    QPlainTextEdit* m_exchange1 = nullptr;
    QLabel* m_stepLabel = nullptr;
    QLabel* m_stepDetail = nullptr;
    QProgressBar* m_stepBar = nullptr;
    // The widget made for each control of the screen's table.
    std::vector<std::pair<QLabel*, const ui::Control ui::Form1Model::*>> m_labels;
    std::vector<std::pair<QPushButton*, const ui::Control ui::Form1Model::*>> m_buttons;
    std::vector<std::pair<QAction*, const ui::Control ui::Form1Model::*>> m_actions;
    // The model texts the two boxes show (none after the user changed one).
    std::optional<std::string> m_terminalShown[2];
    std::function<void(int)> m_keyHandler;
};

// The communications settings window of the service screen.
class SettingsWindow : public QWidget, public View {
    Q_OBJECT
public:
    // The service screen (the window's model and commands), the settings
    // (the port in use) and what "Find my cycler" looks with.
    struct Parts {
        ui::ServiceScreen& service;
        const link::CommSettings& settings;
        platform::EventLoop& loop;
        platform::AppConfig& config;
        platform::ProfileFiles& profile;
        // The port the program holds open now, for "Find my cycler".
        std::function<OwnPort()> ownPort;
    };
    SettingsWindow(GuiHost& host, Parts parts);
    void sync() override;
    std::optional<uint64_t> revision() const override;
    bool shown() const override;
    // Fills the port lists from the devices present; stores the choices.
    void listPorts();
    void savePorts();
    // Looks at the devices again; when one has come or gone, fills the
    // lists anew, keeping each port's choice. True when they changed.
    // Runs every 2 s while the window is shown.
    bool rescanPorts();
    // Where the devices are looked for (a test's own tree).
    void setDeviceRoots(const platform::SerialDeviceRoots& roots) { m_roots = roots; }
    // A cycler that "Find my cycler" found: the port nvx uses gets its
    // device (kept with OK, as any choice on the page).
    void useFoundCycler(const link::ScanResult& found);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void fillPorts(const std::vector<platform::SerialDevice>& devices, bool keepChoices);
    int portInUse() const;

    GuiHost& m_host;
    Parts m_parts;
    platform::SerialDeviceRoots m_roots;
    QString m_seen;  // the devices the lists show
    QTimer m_rescan;
};

}  // namespace nvx::gui
