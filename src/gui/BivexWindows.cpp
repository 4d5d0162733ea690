/*
 * Builds the two wizard windows and keeps them in step with their models. A constructor lays out
 * the labels and buttons, connects the clicks and ends with a first sync. From then on control
 * goes one way round: a click or a close calls the wizard's command, the command may change the
 * models, and the host's syncAll brings the result back to the widgets. The windows therefore
 * don't decide for themselves whether they are visible or which buttons can be used.
 */
#include "gui/BivexWindows.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "bivex/Wizard.h"
#include "gui/KermitWindows.h"
#include "gui/Render.h"
#include "gui/WizardButton.h"

namespace nvx::gui {

namespace {

// One colour for each role in both windows: green goes on, blue goes back, red exits and grey is
// help.
const QColor kGreen(0x2E, 0x8B, 0x57);
const QColor kBlue(0x2F, 0x5F, 0xA8);
const QColor kRed(0xB0, 0x30, 0x30);
const QColor kGrey(0x70, 0x70, 0x70);

// CustomizeWindowHint drops the default window buttons, so the title and the close button are what
// remains. Call this before the window is shown, because setWindowFlags hides a visible widget.
void fixedWindow(QWidget* w) {
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowCloseButtonHint);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
}

// `scale` multiplies the label's default point size, so 9 points at 1.8 become 16.2 and the texts
// follow the user's font setting. Without a `colour` the label keeps the one from its palette.
QLabel* text(QWidget* parent, const QString& t, qreal scale = 1.0, bool bold = false,
             const char* colour = nullptr) {
    auto* l = new QLabel(t, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(bold);
    l->setFont(f);
    if (colour) l->setStyleSheet(QString("color: %1;").arg(colour));
    return l;
}

QWidget* heading(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    // The box is nested in a window layout that has margins of its own; a second set would indent
    // the heading against the texts below it.
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(text(box, "NORVANE", 1.8, true, "#1F3F7F"));
    l->addWidget(text(box, "Thermal Cycler Software Update - Technical support: 1-800-555-0100",
                      1.0, false, "#404040"));
    return box;
}

// Only the caption is taken from the control here, at creation. The window's sync applies the
// control to the button again, so a button made here also needs a line there.
WizardButton* pictureButton(QWidget* parent, const char* name, const ui::Control& c,
                            const QColor& colour, const char* tip = nullptr) {
    auto* b = new WizardButton(toQt(c.text), colour, parent);
    b->setObjectName(name);
    b->setMinimumSize(110, 34);
    if (tip) b->setToolTip(tip);
    return b;
}

}  // namespace

// ----------------------------------------------------------------- Bivex2

Bivex2Window::Bivex2Window(GuiHost& host, const bivex::Bivex2Model& model,
                           bivex::Bivex2Commands& commands)
    : m_host(host), m_model(model), m_commands(commands) {
    setObjectName("Bivex2");
    fixedWindow(this);
    const auto& m = m_model;
    auto* l = new QVBoxLayout(this);
    l->addWidget(heading(this));
    l->addWidget(text(this, "Warning!", 1.6, true, "#B03030"));
    l->addWidget(text(this, "Is your Bivex running software version v.1.06 or below?", 1.1, true));
    l->addWidget(text(
        this,
        "Upgrades of the Bivex software from v.1.06 to higher versions may take up to 2 hours."));
    l->addWidget(text(this,
                      "Upgrades from any higher version (v.1.08 and above) take a few minutes and "
                      "can also be done "
                      "over Ethernet directly from the Bivex's own user interface."));
    auto* row = new QHBoxLayout;
    m_proceed =
        pictureButton(this, "cmdProceed", m.cmdProceed, kGreen, bivex::Bivex2Model::cmdProceedTip);
    m_back = pictureButton(this, "cmdBack", m.cmdBack, kBlue, bivex::Bivex2Model::cmdBackTip);
    m_exit = pictureButton(this, "cmdExit", m.cmdExit, kRed, bivex::Bivex2Model::cmdExitTip);
    m_help = pictureButton(this, "cmdHelp", m.cmdHelp, kGrey);
    // The order in this list is the order on the screen, from left to right.
    for (auto* b : {m_proceed, m_back, m_exit, m_help}) row->addWidget(b);
    l->addSpacing(12);
    l->addLayout(row);
    setFixedWidth(560);
    // The layout holds the window at the size its contents ask for, so the user can't resize it.
    l->setSizeConstraint(QLayout::SetFixedSize);

    // The inner lambda copies `this` and `fn`, since it runs long after the constructor's locals
    // are gone. Having the window as the connection's context ends the connection when the window
    // is destroyed. The host syncs after the command, not before, so that the screens show what
    // the command changed.
    auto forward = [this](WizardButton* b, void (bivex::Bivex2Commands::*fn)()) {
        connect(b, &QAbstractButton::clicked, this, [this, fn] {
            (m_commands.*fn)();
            m_host.syncAll();
        });
    };
    forward(m_proceed, &bivex::Bivex2Commands::cmdProceed_Click);
    forward(m_back, &bivex::Bivex2Commands::cmdBack_Click);
    forward(m_exit, &bivex::Bivex2Commands::cmdExit_Click);
    forward(m_help, &bivex::Bivex2Commands::cmdHelp_Click);
    // Puts the model's state on the buttons before the constructor returns; it needs all four
    // button pointers to be set.
    sync();
}

std::optional<uint64_t> Bivex2Window::revision() const { return revisionOf(m_model.screen); }

bool Bivex2Window::shown() const { return shownOrAsked(this, m_model.screen); }

// The buttons are brought up to date before the window's own state, so a window that is about to
// appear does so with the right buttons.
void Bivex2Window::sync() {
    const auto& m = m_model;
    apply(m_proceed, m.cmdProceed);
    apply(m_back, m.cmdBack);
    apply(m_exit, m.cmdExit);
    apply(m_help, m.cmdHelp);
    showAsModel(this, m.screen, m_centred);
}

void Bivex2Window::closeEvent(QCloseEvent* e) {
    e->ignore();  // the model hides the window when the wizard agrees
    m_commands.Bivex2_Close();
    m_host.syncAll();
}

// ----------------------------------------------------------------- Bivex1

Bivex1Window::Bivex1Window(GuiHost& host, const bivex::Bivex1Model& model,
                           bivex::Bivex1Commands& commands)
    : m_host(host), m_model(model), m_commands(commands) {
    setObjectName("Bivex1");
    fixedWindow(this);
    const auto& m = m_model;
    auto* l = new QVBoxLayout(this);
    l->addWidget(heading(this));
    l->addWidget(text(this, "Before you update:", 1.3, true));
    l->addWidget(text(this, "\u2022  Is the Bivex cycler switched on?"));
    l->addWidget(text(
        this, "\u2022  Is this computer connected to the Bivex with a null-modem serial cable?"));
    auto* row = new QHBoxLayout;
    m_update = pictureButton(this, "cmdUpdateSoft", m.cmdUpdateSoft, kGreen);
    // Replaces the minimum width of 110 set by pictureButton; the minimum height of 34 stays.
    m_update->setMinimumWidth(170);
    m_back = pictureButton(this, "cmdBack", m.cmdBack, kBlue);
    m_exit = pictureButton(this, "cmdExit", m.cmdExit, kRed);
    m_help = pictureButton(this, "cmdHelp", m.cmdHelp, kGrey);
    for (auto* b : {m_update, m_back, m_exit, m_help}) row->addWidget(b);
    l->addSpacing(12);
    l->addLayout(row);
    setFixedWidth(600);
    l->setSizeConstraint(QLayout::SetFixedSize);

    // Works as in Bivex2Window, but the member pointer's type ties it to Bivex1Commands, so the
    // two can't share one lambda as written.
    auto forward = [this](WizardButton* b, void (bivex::Bivex1Commands::*fn)()) {
        connect(b, &QAbstractButton::clicked, this, [this, fn] {
            (m_commands.*fn)();
            m_host.syncAll();
        });
    };
    forward(m_update, &bivex::Bivex1Commands::Bivex1_cmdUpdateSoft_Click);
    forward(m_back, &bivex::Bivex1Commands::Bivex1_cmdBack_Click);
    forward(m_exit, &bivex::Bivex1Commands::Bivex1_cmdExit_Click);
    forward(m_help, &bivex::Bivex1Commands::Bivex1_cmdHelp_Click);
    sync();
}

std::optional<uint64_t> Bivex1Window::revision() const { return revisionOf(m_model.screen); }

bool Bivex1Window::shown() const { return shownOrAsked(this, m_model.screen); }

void Bivex1Window::sync() {
    const auto& m = m_model;
    apply(m_update, m.cmdUpdateSoft);
    apply(m_back, m.cmdBack);
    apply(m_exit, m.cmdExit);
    apply(m_help, m.cmdHelp);
    showAsModel(this, m.screen, m_centred);
}

void Bivex1Window::closeEvent(QCloseEvent* e) {
    // An accepted close would make Qt hide the window by itself, while the model could still say
    // that it is visible.
    e->ignore();
    bool cancel = false;
    // The command's signature asks for `cancel`, but its value isn't read afterwards: the event is
    // already ignored, and whether the window goes is settled by the model at the sync.
    m_commands.Bivex1_Close(cancel);
    m_host.syncAll();
}

}  // namespace nvx::gui
