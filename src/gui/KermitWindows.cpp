/*
 * Builds the Kermit send, receive and status windows, draws them from their bivex models and hands
 * clicks and closes to the command interfaces. Control runs in a loop: an event calls a command,
 * the command may change models, and syncAll() then has each window copy its model onto its
 * widgets through sync(). Between events the host's refresh calls revision() and shown() to decide
 * whether sync() is needed. Showing and centring go through showAsModel(), with one flag kept by
 * each window. Each constructor ends with sync(), which needs the widgets to exist already.
 */
#include "gui/KermitWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "bivex/KermitTransfer.h"
#include "gui/Render.h"

namespace nvx::gui {

// Centres a window when it is first shown after a load. The caller keeps the flag between calls,
// so a window that is hidden while still loaded reopens where the user left it.
void showAsModel(QWidget* window, const ui::ScreenState& s, bool& centred) {
    if (s.visible && !window->isVisible() && !centred) {
        // The size must be settled first, because the centred position is worked out from it.
        window->adjustSize();
        if (QScreen* screen =
                window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            QRect r = window->frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            // For a top-level window move() places the frame, not the client area, which is why
            // the rectangle comes from frameGeometry().
            window->move(r.topLeft());
        }
        centred = true;
    }
    if (!s.loaded) centred = false;  // the next load centres it again
    applyScreen(window, s);
}

namespace {

// A fixed window with a close button and no minimise or maximise button.
void fixedWindow(QWidget* w) {
    // CustomizeWindowHint turns off the default title bar buttons, so just the hints listed here
    // apply.
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowCloseButtonHint);
}

void background(QWidget* w, const QColor& c) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    // Labels let this colour show through, while text fields paint with the Base role and keep
    // their own.
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
}

// Returns the widget itself, so it can be made, named and added to a layout in one expression. The
// names matter: TransferStatWindow::sync() finds its widgets by them.
template <typename T>
T* named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// The maker's heading and support block of the Bivex screens.
QWidget* supportBlock(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    // The outer layout already adds margins; more here would indent the block against the rows
    // below it.
    l->setContentsMargins(0, 0, 0, 0);
    auto* maker = new QLabel("NORVANE", box);
    QFont f = maker->font();
    f.setPointSizeF(f.pointSizeF() * 1.8);
    f.setBold(true);
    maker->setFont(f);
    maker->setStyleSheet("color: #1F3F7F;");
    l->addWidget(maker);
    auto* support = new QLabel("Technical support: 1-800-555-0100", box);
    support->setStyleSheet("color: #404040;");
    l->addWidget(support);
    return box;
}

}  // namespace

// ------------------------------------------------------------------ Form7

Form7Window::Form7Window(GuiHost& host, const bivex::Form7Model& model,
                         bivex::Form7Commands& commands)
    : m_host(host), m_model(model), m_commands(commands) {
    // TransferStatWindow::keepClearOfKermitScreens() recognises this window and Form8 by object
    // name, so a rename must be made there too.
    setObjectName("Form7");
    fixedWindow(this);
    background(this, QColor(0xFF, 0xFF, 0xC0));
    auto* l = new QGridLayout(this);
    m_label1 = named(new QLabel(this), "Label1");
    m_text1 = named(new QLineEdit(this), "Text1");
    m_command1 = named(new QPushButton(this), "Command1");
    m_command2 = named(new QPushButton(this), "Command2");
    m_command3 = named(new QPushButton(this), "Command3");
    l->addWidget(m_label1, 0, 0, 1, 3);
    l->addWidget(m_text1, 1, 0, 1, 3);
    l->addWidget(m_command1, 2, 0);
    l->addWidget(m_command3, 2, 1);
    l->addWidget(m_command2, 2, 2);
    m_text1->setReadOnly(true);  // shows what Begin sends; typing would change nothing
    connect(m_command1, &QPushButton::clicked, this, [this] {
        m_commands.Form7_Command1_Click();
        m_host.syncAll();
    });
    connect(m_command2, &QPushButton::clicked, this, [this] {
        m_commands.Form7_Command2_Click();
        m_host.syncAll();
    });
    sync();
}

// While this number stays the same the refresh timer skips sync(), so a change to a control shows
// there only if the screen's revision moves with it.
std::optional<uint64_t> Form7Window::revision() const { return revisionOf(m_model.screen); }

// Counting a hidden window whose model asks to be visible lets the refresh reach sync(), which is
// what puts it on screen.
bool Form7Window::shown() const { return shownOrAsked(this, m_model.screen); }

void Form7Window::sync() {
    const auto& m = m_model;
    apply(m_label1, m.Label1);
    apply(m_text1, m.Text1);
    apply(m_command1, m.Command1);
    apply(m_command2, m.Command2);
    apply(m_command3, m.Command3);
    // Comes last so that the controls hold their texts when the window is measured for centring.
    showAsModel(this, m.screen, m_centred);
}

// An accepted close would hide the window behind the model's back. Ignoring it leaves the window
// to follow whatever the command does to the model, drawn by syncAll().
void Form7Window::closeEvent(QCloseEvent* e) {
    // The model decides; a transfer in progress keeps the window.
    e->ignore();
    m_commands.Form7_Close();
    m_host.syncAll();
}

// ------------------------------------------------------------------ Form8

Form8Window::Form8Window(GuiHost& host, const bivex::Form8Model& model,
                         bivex::Form8Commands& commands)
    : m_host(host), m_model(model), m_commands(commands) {
    setObjectName("Form8");
    fixedWindow(this);
    auto* l = new QHBoxLayout(this);
    m_command1 = named(new QPushButton(this), "Command1");
    m_command2 = named(new QPushButton(this), "Command2");
    l->addWidget(m_command1);
    l->addWidget(m_command2);
    connect(m_command1, &QPushButton::clicked, this, [this] {
        m_commands.Form8_Command1_Click();
        m_host.syncAll();
    });
    connect(m_command2, &QPushButton::clicked, this, [this] {
        m_commands.Form8_Command2_Click();
        m_host.syncAll();
    });
    sync();
}

std::optional<uint64_t> Form8Window::revision() const { return revisionOf(m_model.screen); }

bool Form8Window::shown() const { return shownOrAsked(this, m_model.screen); }

void Form8Window::sync() {
    const auto& m = m_model;
    apply(m_command1, m.Command1);
    apply(m_command2, m.Command2);
    showAsModel(this, m.screen, m_centred);
}

// A close held back during a blocking wait also ends up here, once GuiHost::replayCloses() calls
// close() again.
void Form8Window::closeEvent(QCloseEvent* e) {
    e->ignore();
    m_commands.Form8_Close();
    m_host.syncAll();
}

// ----------------------------------------------------------- TRANSFERSTAT

TransferStatWindow::TransferStatWindow(GuiHost& host, const bivex::TransferStatModel& model,
                                       const bivex::TransferProgressModel& progress,
                                       bivex::TransferStatCommands& commands)
    : m_host(host), m_model(model), m_progress(progress), m_commands(commands) {
    setObjectName("TRANSFERSTAT");
    fixedWindow(this);
    background(this, Qt::white);
    auto* l = new QVBoxLayout(this);
    l->addWidget(supportBlock(this));
    auto* title = new QLabel("Upgrade Status", this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.4);
    tf.setBold(true);
    title->setFont(tf);
    l->addWidget(title);

    auto* counter = new QHBoxLayout;
    counter->addWidget(named(new QLabel(this), "Label1"));
    counter->addWidget(named(new QLabel(this), "Label8"));
    counter->addStretch();
    l->addLayout(counter);

    l->addWidget(new QLabel("Transfer Status", this));
    m_bar = named(new QProgressBar(this), "ProgressBar1");
    // The model's value has to stay within 0 to 100, since setValue() ignores anything outside the
    // range.
    m_bar->setRange(0, 100);
    m_bar->setMinimumWidth(360);
    l->addWidget(m_bar);
    for (const char* name : {"lblStep", "lblRate", "lblTimeLeft"})
        l->addWidget(named(new QLabel(this), name));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Bytes Sent:", this), 0, 0);
    grid->addWidget(named(new QLabel(this), "Label2"), 0, 1);
    grid->addWidget(new QLabel("Total Bytes:", this), 1, 0);
    grid->addWidget(named(new QLabel(this), "Label3"), 1, 1);
    // The statistics fields, hidden unless revealed.
    const char* captions[] = {"Label4", "Label5", "Label6", "Label7"};
    const char* fields[] = {"Text4", "Text5", "Text6", "Text7"};
    // Rows 0 and 1 hold the byte counts, so Label4 and Text4 go in row 2 and Label7 and Text7 in
    // row 5.
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(named(new QLabel(this), captions[i]), 2 + i, 0);
        auto* e = named(new QLineEdit(this), fields[i]);
        e->setReadOnly(true);
        grid->addWidget(e, 2 + i, 1);
    }
    for (const char* name : {"Text1", "Text2", "Text3"}) {
        auto* e = named(new QLineEdit(this), name);
        e->setReadOnly(true);
        // rowCount() is 6 after the loop above and grows with each field: Text1 lands in row 6,
        // Text2 in row 7 and Text3 in row 8, each across both columns.
        grid->addWidget(e, grid->rowCount(), 0, 1, 2);
    }
    l->addLayout(grid);
    // Ties the window to its layout's size hint: it grows or shrinks as fields are shown or
    // hidden, and the user cannot resize it.
    l->setSizeConstraint(QLayout::SetFixedSize);
    sync();
}

std::optional<uint64_t> TransferStatWindow::revision() const { return revisionOf(m_model.screen); }

bool TransferStatWindow::shown() const { return shownOrAsked(this, m_model.screen); }

void TransferStatWindow::sync() {
    const auto& m = m_model;
    const std::pair<const char*, const ui::Control*> labels[] = {
        {"Label1", &m.Label1}, {"Label8", &m.Label8}, {"Label2", &m.Label2}, {"Label3", &m.Label3},
        {"Label4", &m.Label4}, {"Label5", &m.Label5}, {"Label6", &m.Label6}, {"Label7", &m.Label7}};
    // The names must match those given in the constructor, otherwise findChild() returns null. It
    // searches this window's children alone, so the Text1 of Form7 is not picked up.
    for (const auto& [name, c] : labels) apply(findChild<QLabel*>(name), *c);
    const auto& p = m_progress;
    for (const auto& [name, c] : {std::pair<const char*, const ui::Control*>{"lblStep", &p.lblStep},
                                  {"lblRate", &p.lblRate},
                                  {"lblTimeLeft", &p.lblTimeLeft}})
        apply(findChild<QLabel*>(name), *c);
    const std::pair<const char*, const ui::Control*> texts[] = {
        {"Text1", &m.Text1}, {"Text2", &m.Text2}, {"Text3", &m.Text3}, {"Text4", &m.Text4},
        {"Text5", &m.Text5}, {"Text6", &m.Text6}, {"Text7", &m.Text7}};
    for (const auto& [name, c] : texts) apply(findChild<QLineEdit*>(name), *c);
    // A new bar's value() is -1, so a model value of 0 is still set on the first render and the
    // bar starts at 0%.
    if (m_bar->value() != m.ProgressBar1.value) m_bar->setValue(m.ProgressBar1.value);
    m_bar->setVisible(m.ProgressBar1.visible);
    // Read before showAsModel() so that the move happens just when the window goes from hidden to
    // visible. Doing it on every render would pull the window back after the user had dragged it.
    const bool wasVisible = isVisible();
    showAsModel(this, m.screen, m_centred);
    if (isVisible() && !wasVisible) keepClearOfKermitScreens();
}

// The send and receive screens are centred too: the status screen moves
// below (or above) them so that their Cancel buttons stay in reach.
void TransferStatWindow::keepClearOfKermitScreens() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // With no screen the rectangle is invalid, and the limit checks below are skipped.
    const QRect area = screen ? screen->availableGeometry() : QRect();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible()) continue;
        if (w->objectName() != "Form7" && w->objectName() != "Form8") continue;
        const QRect other = w->frameGeometry();
        // Read afresh for each screen, as an earlier pass may have moved this window.
        QRect mine = frameGeometry();
        if (!mine.intersects(other)) continue;
        constexpr int kGap = 8;
        // bottom() is the last row inside a QRect, hence the 1. A screen with top 300 and height
        // 200 ends at row 499, so this window starts at 508 with 8 rows free. If it does not fit
        // there, its bottom goes to 291, again leaving 8 rows.
        mine.moveTop(other.bottom() + 1 + kGap);
        if (area.isValid() && mine.bottom() > area.bottom())
            mine.moveBottom(other.top() - 1 - kGap);
        // When there is too little room above as well, keeping the title bar on screen wins over
        // staying clear. With the area starting at 0, a window 400 high whose bottom is at 291
        // would start at -108 and is put at 0, overlapping the other screen.
        if (area.isValid() && mine.top() < area.top()) mine.moveTop(area.top());
        move(mine.topLeft());
    }
}

void TransferStatWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    m_commands.TRANSFERSTAT_Close();
    m_host.syncAll();
}

}  // namespace nvx::gui
