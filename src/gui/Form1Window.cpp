/*
 * Builds the service screen and the settings window, and ties their widgets to the core's models.
 * On the service screen a click, menu pick or key goes to a handler in m_parts.commands, after
 * which m_host.syncAll() has the windows render the models again through sync(). The settings
 * window writes most edits straight into the service's settings model and acts on them at OK. Its
 * port lists are the exception: they live in the combo boxes alone, are filled from the devices
 * present, and reach the configuration through savePorts().
 */
#include "gui/Form1Window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/FindCycler.h"
#include "gui/Render.h"
#include "platform/SerialDevices.h"

namespace nvx::gui {

namespace {

// The screen's three dividing lines.
class Body : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Painted by the parent of the controls, so the lines lie beneath any control that overlaps
    // them.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(tw(120), tw(3840), tw(9240), tw(3840));
        p.drawLine(tw(4680), tw(3840), tw(4680), tw(5880));
        p.drawLine(tw(4440), tw(1080), tw(9240), tw(1080));
    }
};

}  // namespace

// Creates the controls from the table ui::kForm1Controls and remembers each widget together with
// the model field it shows; sync() later walks those pairs. The text boxes must exist before the
// filter and the textChanged connections are set, and the menus before the closing sync() can
// render them.
Form1Window::Form1Window(GuiHost& host, Parts parts) : m_host(host), m_parts(parts) {
    setObjectName("Form1");
    m_body = new Body(this);
    // Without this the child widget would not paint the white set in its palette below.
    m_body->setAutoFillBackground(true);
    QPalette pal = m_body->palette();
    pal.setColor(QPalette::Window, Qt::white);
    m_body->setPalette(pal);
    QFont f("MS Sans Serif");
    f.setPointSizeF(8.25);
    f.setBold(true);
    m_body->setFont(f);
    setCentralWidget(m_body);
    // An added strip under the screen's own controls shows the upgrade
    // step under way.
    m_body->setFixedSize(tw(9285), tw(5940 + 720));

    using M = ui::Form1Model;
    // Pairs a model field with its click handler. The loop below looks a button up here by field,
    // so a new button needs an entry in this table as well as in ui::kForm1Controls.
    const std::pair<ui::Control M::*, std::function<void()>> clicks[] = {
        {&M::Command1, [this] { m_parts.commands.Command1_Click(); }},
        {&M::Command3, [this] { m_parts.commands.Command3_Click(); }},
        {&M::Command6, [this] { m_parts.commands.Command6_Click(); }},
        {&M::cmdFileSearch, [this] { m_parts.commands.cmdFileSearch_Click(); }},
        {&M::Command7, [this] { m_parts.commands.Command7_Click(); }},
        {&M::Command20, [this] { m_parts.commands.Command20_Click(); }},
        {&M::Command4, [this] { m_parts.commands.Command4_Click(); }},
        {&M::Command9, [this] { m_parts.commands.Command9_Click(); }},
        {&M::Command11, [this] { m_parts.commands.Command11_Click(); }},
        {&M::Command19, [this] { m_parts.commands.Command19_Click(); }},
        // The upgrade-step buttons are carried by the screen but never shown.
        {&M::Command8, [this] { m_parts.commands.Command8_Click(); }},
        {&M::Command10, [this] { m_parts.commands.Command10_Click(); }},
        {&M::Command12, [this] { m_parts.commands.Command12_Click(); }},
        {&M::Command2, [this] { m_parts.commands.Command2_Click(); }},
        {&M::Command15, [this] { m_parts.commands.Command15_Click(); }},
        {&M::Command5, [this] { m_parts.commands.Command5_Click(); }},
        {&M::Command13, [this] { m_parts.commands.Command13_Click(); }},
        {&M::Command14, [this] { m_parts.commands.Command14_Click(); }},
        {&M::Command16, [this] { m_parts.commands.Command16_Click(); }},
        {&M::Command17, [this] { m_parts.commands.Command17_Click(); }},
        {&M::Command18, [this] { m_parts.commands.Command18_Click(); }}};
    for (const ui::Form1Control& c : ui::kForm1Controls) {
        QWidget* made = nullptr;
        switch (c.kind) {
            case ui::Form1Control::Label:
            case ui::Form1Control::GreyLabel: {
                auto* lb = new QLabel(m_body);
                if (c.kind == ui::Form1Control::GreyLabel)
                    lb->setStyleSheet("background: #C0C0C0;");
                m_labels.emplace_back(lb, c.field);
                made = lb;
                break;
            }
            // The field decides which box this is: Exchange is the send box, and a text box with
            // another field becomes m_exchange1. Both pointers are used without a check after the
            // loop, so the table has to contain both.
            case ui::Form1Control::TextBox: {
                auto* box = new QPlainTextEdit(m_body);
                (c.field == &M::Exchange ? m_exchange : m_exchange1) = box;
                made = box;
                break;
            }
            case ui::Form1Control::Button: {
                auto* b = new QPushButton(m_body);
                for (const auto& [field, fn] : clicks) {
                    if (field != c.field) continue;
                    // fn is copied into the lambda because the clicks table is local to the
                    // constructor and gone by the time a button is pressed.
                    connect(b, &QPushButton::clicked, this, [this, fn = fn] {
                        fn();
                        m_host.syncAll();
                    });
                }
                // A button that has no entry in clicks is still recorded, so it is rendered but
                // does nothing when pressed.
                m_buttons.emplace_back(b, c.field);
                made = b;
                break;
            }
            case ui::Form1Control::MenuItem:
                continue;  // buildMenus
        }
        made->setObjectName(c.name);
        place(made, c.left, c.top, c.width, c.height);
        // A widget has one style sheet of its own, so this replaces a grey background set above;
        // that is why the grey is repeated next to the red.
        if (c.field == &M::Label8) made->setStyleSheet("background: #C0C0C0; color: red;");
        if (c.field == &M::Label3 || c.field == &M::Label13)
            static_cast<QLabel*>(made)->setWordWrap(true);
        if (c.field == &M::Command12) made->setStyleSheet("background: #808080;");
    }
    m_exchange->setStyleSheet("QPlainTextEdit { background: #E0E0E0; color: blue; border: none; }");
    // Sends the box's events through eventFilter() first, where key presses are taken away from
    // it.
    m_exchange->installEventFilter(this);
    m_exchange1->setReadOnly(true);
    m_exchange1->setStyleSheet("QPlainTextEdit { background: #E0E0E0; color: red; border: none; }");
    // Text the user put into a box (a paste) is replaced by the model's at
    // the next rendering.
    connect(m_exchange, &QPlainTextEdit::textChanged, this, [this] { m_terminalShown[0].reset(); });
    connect(m_exchange1, &QPlainTextEdit::textChanged, this,
            [this] { m_terminalShown[1].reset(); });
    // eventFilter() hands its key codes to this function rather than calling the command itself.
    m_keyHandler = [this](int code) { m_parts.commands.Exchange_KeyPress(code); };
    QFont plain = f;
    plain.setBold(false);
    m_stepLabel = new QLabel(m_body);
    m_stepLabel->setObjectName("lblStep");
    m_stepLabel->setFont(f);
    // The strip starts below the screen's own height of 5940: this row covers 5985 to 6240 and the
    // detail row 6285 to 6540, both within the total of 6660.
    place(m_stepLabel, 120, 5985, 6600, 255);
    m_stepBar = new QProgressBar(m_body);
    m_stepBar->setObjectName("barStep");
    m_stepBar->setRange(0, 100);
    place(m_stepBar, 6840, 5985, 2400, 255);
    m_stepDetail = new QLabel(m_body);
    m_stepDetail->setObjectName("lblStepDetail");
    m_stepDetail->setFont(plain);
    place(m_stepDetail, 120, 6285, 9120, 255);
    buildMenus();
    // Fills the new widgets from the model at once, so they do not stay empty until the host's
    // next refresh.
    sync();
}

// Creates the four menus in the order of the list below, each with the table entries that name it,
// in table order. The actions are recorded in m_actions in the same way as labels and buttons, for
// sync() to render.
void Form1Window::buildMenus() {
    using C = ui::Form1Control;
    const std::pair<C::Menu, const char*> menus[] = {{C::File, "&File"},
                                                     {C::ControlMenu, "&Control"},
                                                     {C::Transfers, "&Transfers"},
                                                     {C::Options, "&Options"}};
    using M = ui::Form1Model;
    const std::pair<ui::Control M::*, std::function<void()>> picks[] = {
        {&M::exitcomm, [this] { m_parts.commands.exitcomm_Click(); }},
        {&M::aboutcomm, [this] { m_parts.commands.aboutcomm_Click(); }},
        {&M::Connect, [this] { m_parts.commands.Connect_Click(); }},
        {&M::settings, [this] { m_parts.commands.settings_Click(); }},
        {&M::disconnect, [this] { m_parts.commands.disconnect_Click(); }},
        {&M::ksend, [this] { m_parts.commands.ksend_Click(); }},
        {&M::kreceive, [this] { m_parts.commands.kreceive_Click(); }},
        {&M::saveonexit, [this] { m_parts.commands.saveonexit_Click(); }},
        {&M::connectatstart, [this] { m_parts.commands.connectatstart_Click(); }}};
    const auto& m = m_parts.model;
    for (const auto& [which, title] : menus) {
        QMenu* menu = menuBar()->addMenu(title);
        for (const C& c : ui::kForm1Controls) {
            if (c.menu != which) continue;
            if (c.separated) menu->addSeparator();
            // An entry without a handler of its own goes to transferItem_Click, which is told the
            // entry apart by this caption. The caption is copied when the menu is built, so a
            // later change of the text in the model does not alter what is passed.
            const std::string caption = (m.*c.field).text;
            std::function<void()> fn = [this, caption] {
                m_parts.commands.transferItem_Click(caption);
            };
            // A match replaces the default above, so for these entries the caption plays no part
            // in the call.
            for (const auto& [field, pick] : picks)
                if (field == c.field) fn = pick;
            QAction* a = menu->addAction(toQt(caption));
            a->setObjectName(c.name);
            a->setCheckable(which == C::Options);
            // A checkable action flips its own mark before triggered is sent; the handler then
            // changes the model, and syncAll() renders that.
            connect(a, &QAction::triggered, this, [this, fn] {
                fn();
                m_host.syncAll();
            });
            m_actions.emplace_back(a, c.field);
        }
    }
}

// Turns key presses in the send box into character codes for the core: Enter gives 13, Backspace
// 8, Tab 9, Escape 27, and other keys the first byte of their text. Events of other kinds, and
// those of other objects, take the normal path.
bool Form1Window::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == m_exchange && ev->type() == QEvent::KeyPress) {
        // Typed keys belong to the cycler, not to the text box: the core
        // echoes them into the send box's model.
        auto* k = static_cast<QKeyEvent*>(ev);
        // Stays -1 for a key that yields no character, such as Shift or an arrow key; nothing is
        // sent for it.
        int code = -1;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
            code = 13;
        else if (k->key() == Qt::Key_Backspace)
            code = 8;
        else if (k->key() == Qt::Key_Tab)
            code = 9;
        else if (k->key() == Qt::Key_Escape)
            code = 27;
        else if (!k->text().isEmpty()) {
            const std::string b = fromQt(k->text());
            // The cast keeps bytes above 127 positive. Where char is signed, byte 0xE9 would
            // otherwise become -23 and fail the test for code >= 0.
            if (!b.empty()) code = static_cast<unsigned char>(b[0]);
        }
        if (code >= 0 && m_keyHandler) {
            m_keyHandler(code);
            m_host.syncAll();
        }
        // The key counts as handled even when no code was sent, so the box never edits its text or
        // moves its cursor by keyboard.
        return true;
    }
    return QMainWindow::eventFilter(obj, ev);
}

std::optional<uint64_t> Form1Window::revision() const {
    const auto& progress = m_parts.progress;
    // A step under way shows its rate and time left at the loop's time:
    // rendered on every refresh.
    if (progress.active()) return std::nullopt;
    return revisionOf(m_parts.model.screen, progress.revision());
}

bool Form1Window::shown() const { return shownOrAsked(this, m_parts.model.screen); }

// Renders one terminal box: 0 is the send box, 1 the other. m_terminalShown holds the text last
// put there, so an unchanged text is not set again, which would reset the cursor and scroll
// position on each refresh.
void Form1Window::showTerminal(int box, const ui::Control& c) {
    QPlainTextEdit* w = box == 0 ? m_exchange : m_exchange1;
    // The cast selects the apply() for a plain widget; the text is handled separately below.
    apply(static_cast<QWidget*>(w), c);
    if (m_terminalShown[box] == c.text) return;
    w->setPlainText(textOf(c));
    w->moveCursor(QTextCursor::End);
    // Must follow setPlainText(), whose textChanged signal runs the slot that resets this entry.
    // Stored earlier, the value would be lost and the box refilled at every refresh.
    m_terminalShown[box] = c.text;
}

// Brings the whole screen in line with the model and the step progress. It runs after each command
// and on refreshes, so the strip's widgets are touched only where their value differs.
void Form1Window::sync() {
    const auto& m = m_parts.model;
    for (const auto& [w, field] : m_labels) apply(w, m.*field);
    for (const auto& [w, field] : m_buttons) apply(w, m.*field);
    for (const auto& [a, field] : m_actions) apply(a, m.*field);
    // The send box keeps focus-taking ability even when the model says
    // disabled: typing is refused by the core, not by the widget state.
    showTerminal(0, m.Exchange);
    showTerminal(1, m.Exchange1);
    const auto& progress = m_parts.progress;
    const int64_t now = m_parts.loop.nowMs();
    const QString step = toQt(progress.stepLine());
    if (m_stepLabel->text() != step) m_stepLabel->setText(step);
    const QString detail = toQt(progress.detailLine(now));
    // The label may hold a shortened text ending in an ellipsis, so the full line is compared with
    // the tool tip, which keeps it uncut.
    if (m_stepDetail->toolTip() != detail) {
        m_stepDetail->setText(
            m_stepDetail->fontMetrics().elidedText(detail, Qt::ElideRight, m_stepDetail->width()));
        m_stepDetail->setToolTip(detail);
    }
    const int percent = progress.percent();
    // A wait has its countdown in words and no bar.
    const bool bar = progress.active() && !progress.waiting() && percent >= 0;
    // isVisibleTo() tells whether the bar would show if the body did. isVisible() would be false
    // while the whole window is hidden, whatever the bar's own setting.
    if (m_stepBar->isVisibleTo(m_body) != bar) m_stepBar->setVisible(bar);
    // A negative percentage means there is no figure to show; it is held at 0 because the bar's
    // range is 0 to 100.
    if (m_stepBar->value() != std::max(0, percent)) m_stepBar->setValue(std::max(0, percent));
    applyScreen(this, m.screen);
}

void Form1Window::closeEvent(QCloseEvent* e) {
    // Closing the service screen unloads it: the program ends.
    e->ignore();
    // The window does not close itself; the core decides what unloading does.
    m_parts.commands.Form_Unload();
}

// ------------------------------------------------------------ settings

namespace {

// A long note as lines of at most about 70 characters, broken at blanks.
QString brokenIntoLines(const QString& text) {
    // Fills lines word by word, counting the blank between words: a line of 65 characters still
    // takes a word of 4 (65 + 1 + 4 = 70), while one of 5 starts a new line. A single word longer
    // than 70 is not split and gets a line to itself. Runs of blanks shrink to one, and an empty
    // text gives an empty result.
    QString out, line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > 70) {
            out += line + '\n';
            line.clear();
        }
        line += (line.isEmpty() ? "" : " ") + word;
    }
    return out + line;
}

}  // namespace

// Builds the three pages and connects them to the settings model. Most widgets are not kept as
// members: sync(), fillPorts() and savePorts() find them again by the object names given here.
// Those functions skip a name they cannot find, so renaming a widget in one place alone would
// silently stop it from being filled or saved. The port lists stay empty until showEvent() fills
// them.
SettingsWindow::SettingsWindow(GuiHost& host, Parts parts) : m_host(host), m_parts(parts) {
    setObjectName("SettingsWindow");
    // A device plugged in or pulled out while the window is open is seen
    // within 2 s; the lister only reads a few folders of /dev and /sys.
    m_rescan.setInterval(2000);
    connect(&m_rescan, &QTimer::timeout, this, [this] { rescanPorts(); });
    setWindowFlag(Qt::Dialog);
    // Three pages with OK and Cancel below them, so the window fits a
    // laptop's screen (1366x768) with every setting readable.
    auto* outer = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("settingsPages");
    outer->addWidget(pages);
    auto* connectionPage = new QWidget(pages);
    auto* layout = new QVBoxLayout(connectionPage);
    pages->addTab(connectionPage, "Connection");
    auto* kind = new QGroupBox("Link", this);
    auto* kindLayout = new QVBoxLayout(kind);
    auto* mode = new QGroupBox("Connection mode", this);
    auto* modeLayout = new QVBoxLayout(mode);
    auto& w = m_parts.service.settingsWindow;
    // Makes one radio button for a model control. The captured reference binds to the control in
    // the service's model, not to the lambda's parameter, so that model has to outlive the window.
    auto radio = [&](QBoxLayout* l, QWidget* parent, const char* name, ui::Control& c) {
        auto* r = new QRadioButton(toQt(c.text), parent);
        r->setObjectName(name);
        l->addWidget(r);
        // Choosing one button also sends toggled(false) from the one it replaces, so both controls
        // in the model are updated.
        connect(r, &QRadioButton::toggled, this, [&c](bool on) { c.checked = on; });
        return r;
    };
    // Radio buttons exclude each other among those with the same parent. The two group boxes
    // therefore give two independent choices: Option1 or Option2, and one of Option3 to Option5.
    radio(kindLayout, kind, "Option1", w.Option1);
    radio(kindLayout, kind, "Option2", w.Option2);
    radio(modeLayout, mode, "Option3", w.Option3);
    radio(modeLayout, mode, "Option4", w.Option4);
    radio(modeLayout, mode, "Option5", w.Option5);
    layout->addWidget(kind);
    layout->addWidget(mode);
    layout->addWidget(new QLabel("Telephone number:", this));
    auto* phone = new QLineEdit(this);
    phone->setObjectName("Text1");
    // textEdited reports typing by the user only, so a text set by sync() is not written back to
    // the model.
    connect(phone, &QLineEdit::textEdited, this,
            [this](const QString& t) { m_parts.service.settingsWindow.Text1.text = fromQt(t); });
    layout->addWidget(phone);
    layout->addStretch();
    // Ports: each of COM1..COM9 mapped to a device by name (kept in nvx.ini).
    auto* ports = new QGroupBox("Ports", this);
    ports->setObjectName("Ports");
    auto* portGrid = new QGridLayout(ports);
    // COM1 goes into grid row 0 and COM9 into row 8, which is why the line settings below start at
    // row 9.
    for (int n = 1; n <= 9; ++n) {
        portGrid->addWidget(new QLabel(QString("COM%1").arg(n), ports), n - 1, 0);
        auto* box = new QComboBox(ports);
        box->setObjectName(QString("portDevice%1").arg(n));
        box->setEditable(true);
        box->setMinimumContentsLength(40);
        portGrid->addWidget(box, n - 1, 1);
        // A device set in the environment wins over the choice made here.
        auto* env = new QLabel(ports);
        env->setObjectName(QString("portOverride%1").arg(n));
        env->setVisible(false);
        portGrid->addWidget(env, n - 1, 2);
    }
    // The line: speed typed or picked, the rest picked from what the serial
    // layer can set; the core refuses a combination it cannot.
    auto* speed = new QComboBox(ports);
    speed->setObjectName("cboSpeed");
    speed->setEditable(true);
    for (const char* bps : {"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                            "57600", "115200", "128000", "230400", "256000"})
        speed->addItem(bps);
    // Connected after the speeds are added: filling an empty combo box makes its first item
    // current, and "300" would otherwise overwrite the speed in the model. The signal covers both
    // typing and picking.
    connect(speed, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { m_parts.service.settingsWindow.cboSpeed.text = fromQt(t); });
    int row = 9;
    portGrid->addWidget(new QLabel("Speed (bit/s)", ports), row, 0);
    portGrid->addWidget(speed, row++, 1);
    const std::pair<const char*, ui::ListControl*> lists[] = {{"Parity", &w.cboParity},
                                                              {"Data bits", &w.cboDataBits},
                                                              {"Stop bits", &w.cboStopBits},
                                                              {"Flow control", &w.cboFlowControl}};
    // Matched with lists by position, so both arrays must keep the same order and length.
    const char* names[] = {"cboParity", "cboDataBits", "cboStopBits", "cboFlowControl"};
    for (size_t i = 0; i < std::size(lists); ++i) {
        auto* box = new QComboBox(ports);
        box->setObjectName(names[i]);
        for (const auto& item : lists[i].second->items) box->addItem(toQt(item));
        // The pointer is copied out because lists is a local array, while the lambda runs long
        // after the constructor has returned.
        ui::ListControl* model = lists[i].second;
        connect(box, &QComboBox::currentIndexChanged, this,
                [model](int at) { model->selected = at; });
        portGrid->addWidget(new QLabel(lists[i].first, ports), row, 0);
        portGrid->addWidget(box, row++, 1);
    }
    // Broken into lines here rather than wrapped by the layout, which gives
    // a wrapped label too little height and cuts its last line off.
    auto* note = new QLabel(brokenIntoLines(toQt(w.lblLineNote.text)), ports);
    note->setObjectName("lblLineNote");
    portGrid->addWidget(note, row, 0, 1, 3);
    // Which device is the cycler: each one is asked, and the one chosen
    // becomes the device of the port nvx uses.
    auto* find = new QPushButton("Find my cycler", ports);
    find->setObjectName("cmdFindCycler");
    connect(find, &QPushButton::clicked, this, [this] {
        // The scan gets the port the program holds open, if a function to report it was supplied.
        // A default OwnPort has an empty device, so no closing is offered.
        const auto found = findMyCycler(
            this, m_parts.loop, m_parts.config, m_parts.profile,
            QString("nvx uses COM%1. Choose the cycler it is to reach there:").arg(portInUse()),
            m_parts.ownPort ? m_parts.ownPort() : OwnPort{});
        // Changes the choice in the port's list only; the configuration is written at OK.
        if (found) useFoundCycler(*found);
    });
    auto* foundNote = new QLabel(ports);
    foundNote->setObjectName("lblFoundCycler");
    // The speed and the four lists took rows 9 to 13 and the note row 14, so the increment puts
    // the button and its result in row 15.
    portGrid->addWidget(find, ++row, 0);
    portGrid->addWidget(foundNote, row, 1, 1, 2);
    auto* portsPage = new QWidget(pages);
    auto* portsLayout = new QVBoxLayout(portsPage);
    portsLayout->addWidget(ports);
    portsLayout->addStretch();
    pages->addTab(portsPage, "Ports");

    // Transfers and the terminal: the CCOMM.INI options without a control
    // elsewhere.
    auto* transfers = new QGroupBox("Transfers and terminal", this);
    transfers->setObjectName("Transfers");
    auto* transfersLayout = new QVBoxLayout(transfers);
    const std::pair<const char*, ui::Control*> checks[] = {
        {"chkZmodemReceiveDetect", &w.chkZmodemReceiveDetect},
        {"chkZmodemCrash", &w.chkZmodemCrash},
        {"chkSendCrlf", &w.chkSendCrlf},
        {"chkDebug", &w.chkDebug}};
    for (const auto& [name, c] : checks) {
        auto* box = new QCheckBox(toQt(c->text), transfers);
        box->setObjectName(name);
        ui::Control* model = c;
        // Written to the model at each toggle. The model pointer is a copy of the table's entry,
        // as the table itself is local.
        connect(box, &QCheckBox::toggled, this, [model](bool on) { model->checked = on; });
        transfersLayout->addWidget(box);
    }
    transfersLayout->addWidget(new QLabel("Receive folder of the transfer windows:", transfers));
    auto* folderRow = new QHBoxLayout;
    auto* folder = new QLineEdit(transfers);
    folder->setObjectName("txtProtocolFolder");
    // Sent on Enter or when the field loses the focus, so the service receives a finished path
    // instead of one call for each letter typed.
    connect(folder, &QLineEdit::editingFinished, this, [this, folder] {
        m_parts.service.protocolFolderChanged(fromQt(folder->text()));
        m_host.syncAll();
    });
    auto* browse = new QPushButton("Browse...", transfers);
    browse->setObjectName("cmdProtocolFolder");
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(
            this, "Choose the receive folder",
            QString::fromStdString(m_parts.service.settingsWindow.lblProtocolFolderHost.text));
        // A cancelled dialog returns an empty string and leaves the folder as it was. A picked
        // folder is a path of the host system and so goes to a different function than the typed
        // text above.
        if (!dir.isEmpty()) m_parts.service.protocolFolderChosen(hostFromQt(dir));
        m_host.syncAll();
    });
    folderRow->addWidget(folder);
    folderRow->addWidget(browse);
    transfersLayout->addLayout(folderRow);
    auto* where = new QLabel(transfers);
    where->setObjectName("lblProtocolFolderHost");
    transfersLayout->addWidget(where);
    auto* transfersPage = new QWidget(pages);
    auto* transfersPageLayout = new QVBoxLayout(transfersPage);
    transfersPageLayout->addWidget(transfers);
    transfersPageLayout->addStretch();
    pages->addTab(transfersPage, "Transfers and terminal");
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    connect(ok, &QPushButton::clicked, this, [this] {
        // Has to run before the test below: the screen's visible flag tells whether the settings
        // were accepted. If it is still up, the ports are not written either.
        m_parts.service.settingsOk_Click();
        if (!m_parts.service.settingsWindow.screen.visible)
            savePorts();  // not when the line was refused
        m_host.syncAll();
    });
    // Port choices need no undoing here: they exist only in the lists, and showEvent() fills those
    // from the configuration the next time the window opens.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_parts.service.settingsCancel_Click();
        m_host.syncAll();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
}

namespace {

// What the port lists show of the devices: a change here is a device that
// came, went or changed hands.
QString devicesSeen(const std::vector<platform::SerialDevice>& devices) {
    // Gives one line for each device, for example "/dev/ttyUSB0|USB serial|1", where the last
    // figure is 1 if this user may open it. The order counts too, so the same devices listed in
    // another order are taken as a change.
    QString seen;
    for (const auto& d : devices)
        seen +=
            QString::fromStdString(d.path + "|" + d.description + (d.mayOpen ? "|1\n" : "|0\n"));
    return seen;
}

// A port's choice in its list: a typed path as it is, a chosen entry by its
// device path.
QString choiceOf(const QComboBox* box) {
    // The item's data stays with the current index even after the user types over the text. It is
    // therefore used only while the text still equals the item's own; otherwise the text is taken,
    // cut at the two blanks and bracket before a description. "/dev/ttyS0  (on board)" gives
    // "/dev/ttyS0".
    QString path = box->currentData().toString();
    if (box->currentText() != box->itemText(box->currentIndex()) || path.isEmpty())
        path = box->currentText().section("  (", 0, 0).trimmed();
    return path;
}

}  // namespace

// Starts afresh from the configuration, dropping choices that were not saved; rescanPorts() keeps
// them.
void SettingsWindow::listPorts() { fillPorts(platform::listSerialDevices(m_roots), false); }

// Called by the timer while the window is shown. The lists are rebuilt only when the devices
// differ from the last snapshot, as rebuilding every two seconds would disturb someone typing a
// path. Returns whether they were rebuilt.
bool SettingsWindow::rescanPorts() {
    const auto devices = platform::listSerialDevices(m_roots);
    if (devicesSeen(devices) == m_seen) return false;
    fillPorts(devices, true);
    return true;
}

// The devices present (by-id names first) in every port's list, marked
// when this user may not open them; each list shows its port's mapping, or
// the choice made in it so far.
void SettingsWindow::fillPorts(const std::vector<platform::SerialDevice>& devices,
                               bool keepChoices) {
    // The snapshot is taken from the same devices that fill the lists, so the next rescan compares
    // with what is on display.
    m_seen = devicesSeen(devices);
    for (int n = 1; n <= 9; ++n) {
        auto* box = findChild<QComboBox*>(QString("portDevice%1").arg(n));
        if (!box) continue;
        // Names the environment setting in force for this port, and is empty when there is none;
        // the note beside the list is built from it and hidden without it.
        const std::string override = platform::AppConfig::portOverride(n);
        if (auto* env = findChild<QLabel*>(QString("portOverride%1").arg(n))) {
            env->setText(brokenIntoLines(QString::fromStdString(
                override.empty() ? std::string()
                                 : "Set by " + override + "=" + m_parts.config.deviceForPort(n) +
                                       " for this run: the choice here is saved, but used only "
                                       "when " +
                                       override + " is not set.")));
            env->setVisible(!override.empty());
        }
        // The list shows what the settings say, even where the environment
        // wins for this run.
        const std::string chosen =
            keepChoices ? choiceOf(box).toStdString() : m_parts.config.configuredDeviceForPort(n);
        // Clearing removes the items, their data and the edited text, so the choice has to be read
        // before this point.
        box->clear();
        for (const auto& d : devices) {
            // The two blanks before the bracket are the mark at which choiceOf() cuts, so the two
            // must be changed together. The bare path is also stored as the item's data.
            QString text = QString::fromStdString(d.path) + "  (" +
                           QString::fromStdString(d.description) + ")";
            if (!d.mayOpen)
                text +=
                    QString::fromStdString("  - no permission: add yourself to group " +
                                           (d.group.empty() ? std::string("dialout") : d.group));
            box->addItem(text, QString::fromStdString(d.path));
        }
        const auto mapped = platform::describeSerialDevice(chosen, m_roots);
        const QString path = QString::fromStdString(mapped.path);
        // Looked up by the stored path, because the visible text also carries the description and
        // perhaps the permission note.
        const int at = box->findData(path);
        if (at >= 0) {
            box->setCurrentIndex(at);
        } else {
            // A mapped device that is not present still gets an entry, at the top and with a note
            // on its state. Without it the list would show some other device, and OK would save
            // that one.
            box->insertItem(
                0, path + "  (" + QString::fromStdString(platform::portMenuNote(mapped)) + ")",
                path);
            box->setCurrentIndex(0);
        }
    }
}

// The port number from the settings, or 1 when it lies outside COM1 to COM9: both 0 and 12 give 1.
// The lists exist for those nine ports alone.
int SettingsWindow::portInUse() const {
    const int port = m_parts.settings.Port;
    return port >= 1 && port <= 9 ? port : 1;
}

// Selects the cycler found by the scan in the list of the port in use and says so beside the
// button. The mapping itself is written by savePorts() when OK is accepted.
void SettingsWindow::useFoundCycler(const link::ScanResult& found) {
    const int n = portInUse();
    auto* box = findChild<QComboBox*>(QString("portDevice%1").arg(n));
    if (!box) return;
    const QString path = QString::fromStdString(found.device);
    int at = box->findData(path);
    // The scan can name a device by a path that is not in the list; it then gets an entry of its
    // own at the top, with the cycler's model as its description.
    if (at < 0) {
        box->insertItem(0, path + "  (" + QString::fromStdString(found.model) + ")", path);
        at = 0;
    }
    box->setCurrentIndex(at);
    if (auto* note = findChild<QLabel*>("lblFoundCycler"))
        note->setText(brokenIntoLines(
            QString::fromStdString("COM" + std::to_string(n) + " now reaches " + found.device +
                                   ": " + found.model + ", serial number " + found.serial +
                                   ", firmware " + found.firmware + ". OK keeps it.")));
}

// Writes the choices of the nine lists to the "Ports" section, under keys COM1 to COM9. It runs
// from OK, once the service has accepted the settings.
void SettingsWindow::savePorts() {
    for (int n = 1; n <= 9; ++n) {
        auto* box = findChild<QComboBox*>(QString("portDevice%1").arg(n));
        if (!box) continue;
        const QString path = choiceOf(box);
        // An emptied field does not erase a mapping: the earlier one stays.
        if (path.isEmpty()) continue;
        const std::string key = "COM" + std::to_string(n);
        // Written only if the path differs from both the stored entry and the device now
        // configured for the port. A port that has no entry and still shows its configured device
        // therefore gets none, while a changed one is stored.
        if (m_parts.config.get("Ports", key) != path.toStdString() &&
            m_parts.config.configuredDeviceForPort(n) != path.toStdString())
            m_parts.config.set("Ports", key, path.toStdString());
    }
}

void SettingsWindow::showEvent(QShowEvent* e) {
    listPorts();  // a device plugged in since is seen each time the window opens
    // The two-second rescan runs from here until hideEvent(), so a closed window does not keep
    // reading the device folders.
    m_rescan.start();
    QWidget::showEvent(e);
}

void SettingsWindow::hideEvent(QHideEvent* e) {
    m_rescan.stop();
    QWidget::hideEvent(e);
}

std::optional<uint64_t> SettingsWindow::revision() const {
    return revisionOf(m_parts.service.settingsWindow.screen);
}

bool SettingsWindow::shown() const {
    return shownOrAsked(this, m_parts.service.settingsWindow.screen);
}

// Renders the settings model into the widgets. The port lists are left out, since their choices
// are not part of that model; showEvent() and rescanPorts() look after them. Setting a widget can
// fire its signal, which writes the same value back to the model, and the comparisons keep
// unchanged widgets from being set at all.
void SettingsWindow::sync() {
    auto& w = m_parts.service.settingsWindow;
    for (const auto& [name, c] : {std::pair<const char*, ui::Control*>{"Option1", &w.Option1},
                                  {"Option2", &w.Option2},
                                  {"Option3", &w.Option3},
                                  {"Option4", &w.Option4},
                                  {"Option5", &w.Option5}}) {
        auto* r = findChild<QRadioButton*>(name);
        // A button is only ever switched on here. The exclusive group then switches its neighbour
        // off, and Qt does not let the checked button of such a group be cleared directly.
        if (r && r->isChecked() != c->checked && c->checked) r->setChecked(true);
    }
    if (auto* t = findChild<QLineEdit*>("Text1")) apply(t, w.Text1);
    for (const auto& [name, c] : {std::pair<const char*, const ui::Control*>{
                                      "chkZmodemReceiveDetect", &w.chkZmodemReceiveDetect},
                                  {"chkZmodemCrash", &w.chkZmodemCrash},
                                  {"chkSendCrlf", &w.chkSendCrlf},
                                  {"chkDebug", &w.chkDebug}})
        if (auto* box = findChild<QCheckBox*>(name); box && box->isChecked() != c->checked)
            box->setChecked(c->checked);
    if (auto* t = findChild<QLineEdit*>("txtProtocolFolder")) apply(t, w.txtProtocolFolder);
    if (auto* l = findChild<QLabel*>("lblProtocolFolderHost")) apply(l, w.lblProtocolFolderHost);
    // An equal text is left alone, since setting it again would move the cursor while a speed is
    // being typed.
    if (auto* speed = findChild<QComboBox*>("cboSpeed");
        speed && speed->currentText() != toQt(w.cboSpeed.text))
        speed->setEditText(toQt(w.cboSpeed.text));
    for (const auto& [name, l] :
         {std::pair<const char*, const ui::ListControl*>{"cboParity", &w.cboParity},
          {"cboDataBits", &w.cboDataBits},
          {"cboStopBits", &w.cboStopBits},
          {"cboFlowControl", &w.cboFlowControl}}) {
        auto* box = findChild<QComboBox*>(name);
        // The index is the position in the model's own item list, from which the box was filled in
        // the same order; -1 leaves the box with nothing selected.
        if (box && box->currentIndex() != l->selected) box->setCurrentIndex(l->selected);
    }
    applyScreen(this, w.screen);
}

}  // namespace nvx::gui
