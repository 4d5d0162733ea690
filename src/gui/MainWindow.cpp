/*
 * Builds the start screen, the About box and the help text window, and keeps each in step with a
 * model held elsewhere. Constructors create the widgets once, at design positions in twips that
 * tw() and place() convert; later changes of state arrive through sync(), which copies the model
 * into the widgets. On the start screen and in the About box a user action runs a command on the
 * core, then asks the host to sync all views, so the command must come first. The help text window
 * has no commands and writes its closing straight into its model.
 */
#include "gui/MainWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/Artwork.h"
#include "gui/Render.h"
#include "platform/SerialDevices.h"

namespace nvx::gui {

namespace {

// The client area: the design's outer size less its title bar, menu bar
// and borders, tall enough for the bottom row of buttons.
constexpr int kBodyWidth = 9420;
// The bottom row of buttons starts at 5040 and is 495 high, so it ends at 5535 and leaves 165
// twips below it. Moving that row down means raising this height too.
constexpr int kBodyHeight = 5700;

// Captions and picture data of one choice. The position in kModels is also the index into m_optn,
// so the order here must match the option button arrays in the MainWindow constructor.
struct ModelSpot {
    const char* name;
    const char* code;
    int centre;  // twips, the option button's middle
    int blocks;
};
// Each centre is the option button's left edge plus half its 255 width, rounded down: 3840 + 127 =
// 3967, 5760 + 127 = 5887, 7680 + 127 = 7807. Move a button and its centre here must follow.
constexpr ModelSpot kModels[3] = {
    {"Helion", "AXR-605", 3967, 1}, {"Bivex", "AXR-621", 5887, 2}, {"Quorva", "AXR-628", 7807, 4}};

// The start screen's background: our picture, with the three models, the
// joining lines and the captions that the design's option buttons lack.
class StartBody : public QWidget {
public:
    explicit StartBody(QWidget* parent) : QWidget(parent) {}
    // Not owned. It stays null until the MainWindow constructor has built the menu, so
    // contextMenuEvent() tests it.
    QMenu* popup = nullptr;

protected:
    // Paints from back to front: the background first, then captions, lines and model pictures
    // over it. The child widgets lie on top, so positions here have to agree with those passed to
    // place() in the constructor.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintStartScreenBackground(p, rect());
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);

        // Two unsized base fonts. Each caption starts from a copy in f, so a size set for one does
        // not carry over to the base. Sizes are in pixels through tw(), which keeps the text in
        // proportion to the layout.
        const QFont plain = font();
        const QFont bold = boldCaptionFont(plain);
        QFont f = bold;
        f.setPixelSize(tw(420));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(tw(120), tw(300), tw(2400), tw(600)), Qt::AlignCenter, "NVX");
        f = plain;
        f.setPixelSize(tw(170));
        p.setFont(f);
        p.drawText(QRect(tw(120), tw(900), tw(2400), tw(900)),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   "Thermal Cycler\nSoftware Update");

        p.setPen(QColor(0x14, 0x2f, 0x5c));
        f = bold;
        f.setPixelSize(tw(230));
        p.setFont(f);
        p.drawText(QRect(tw(2900), tw(120), tw(6200), tw(420)), Qt::AlignCenter,
                   "Choose your thermal cycler");

        // Line1 to Line3 of the design: one bar joining the three choices.
        p.setPen(QPen(QColor(0x14, 0x2f, 0x5c), 1.5));
        // The bar runs at 1800, just below the pictures, which end at 620 + 1050 = 1670. Its two
        // ends drop to 2280, towards the outer option buttons.
        p.drawLine(QPointF(tw(3240), tw(1800)), QPointF(tw(8400), tw(1800)));
        p.drawLine(QPointF(tw(3240), tw(1800)), QPointF(tw(3240), tw(2280)));
        p.drawLine(QPointF(tw(8400), tw(1800)), QPointF(tw(8400), tw(2280)));

        for (const ModelSpot& m : kModels) {
            // Everything for one model is laid out around its centre. For 5887 the picture spans
            // 5187 to 6587 and the captions 4987 to 6787. Neighbouring centres are 1920 apart, so
            // the 1800 wide captions keep a gap of 120.
            paintModelPicture(p, QRectF(tw(m.centre - 700), tw(620), tw(1400), tw(1050)), m.blocks);
            f = bold;
            f.setPixelSize(tw(200));
            p.setFont(f);
            p.setPen(QColor(0x14, 0x2f, 0x5c));
            p.drawText(QRect(tw(m.centre - 900), tw(2400), tw(1800), tw(260)), Qt::AlignCenter,
                       m.name);
            f = plain;
            f.setPixelSize(tw(150));
            p.setFont(f);
            p.drawText(QRect(tw(m.centre - 900), tw(2660), tw(1800), tw(220)), Qt::AlignCenter,
                       m.code);
        }
        f.setPixelSize(tw(150));
        p.setFont(f);
        // The rectangle starts at 3240 and is 5160 wide, ending at 8400, so the caption is centred
        // under the joining bar. It ends at 3300, above the version boxes at 3360.
        p.drawText(QRect(tw(3240), tw(3060), tw(5160), tw(240)), Qt::AlignCenter,
                   "Software versions on this computer");
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        // popup() returns at once, so painting and timers go on while the menu is open; the chosen
        // item then acts through its own triggered signal.
        if (popup) popup->popup(e->globalPos());
    }
};

}  // namespace

// The path for the start screen's clicks, menu choices and window close: run the command, then let
// the host sync all views. Syncing first would show the state from before the command.
template <typename F>
void MainWindow::forward(F f) {
    f();
    m_host.syncAll();
}

// The click handlers capture `start` by reference, which refers to the commands object itself and
// not to a local copy. The model, commands, config and host are all kept by reference, so they
// must outlive this window.
MainWindow::MainWindow(GuiHost& host, Parts parts)
    : m_host(host), m_model(parts.model), m_commands(parts.commands), m_config(parts.config) {
    setObjectName("Main");
    // A fixed window without minimise or maximise buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Kept as a StartBody pointer as well, because m_body is a plain QWidget and popup has to be
    // set further down.
    auto* body = new StartBody(this);
    m_body = body;
    m_body->setFixedSize(tw(kBodyWidth), tw(kBodyHeight));
    setCentralWidget(m_body);
    const auto& m = m_model;
    auto& start = m_commands;

    const char* optnNames[3] = {"optnHelion", "optnBivex", "optnQuorva"};
    const int optnLeft[3] = {3840, 5760, 7680};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(m_body);
        r->setObjectName(optnNames[i]);
        r->setAutoExclusive(false);  // the model keeps the group: nothing is chosen at first
        r->setAccessibleName(kModels[i].name);
        place(r, optnLeft[i], 2040, 255, 255);
        // At least the design's 255 twips, but larger if the current style asks for more, so that
        // the round indicator is not cut off.
        r->setFixedSize(std::max(r->sizeHint().width(), tw(255)),
                        std::max(r->sizeHint().height(), tw(255)));
        m_optn[i] = r;
    }
    connect(m_optn[0], &QRadioButton::clicked, this,
            [this, &start] { forward([&] { start.optnHelion_Click(); }); });
    connect(m_optn[1], &QRadioButton::clicked, this,
            [this, &start] { forward([&] { start.optnBivex_Click(); }); });
    connect(m_optn[2], &QRadioButton::clicked, this,
            [this, &start] { forward([&] { start.optnQuorva_Click(); }); });

    const char* textNames[3] = {"textHelion", "textBivex", "textQuorva"};
    const char* tips[3] = {ui::StartScreenModel::textHelionTip, ui::StartScreenModel::textBivexTip,
                           ui::StartScreenModel::textQuorvaTip};
    const int textLeft[3] = {3600, 5520, 7440};
    for (int i = 0; i < 3; ++i) {
        auto* t = new QLineEdit(m_body);
        t->setObjectName(textNames[i]);
        t->setReadOnly(true);
        t->setFrame(false);
        t->setAlignment(Qt::AlignCenter);
        t->setToolTip(tips[i]);
        // The boxes only display text: read-only stops typing, and without focus neither Tab nor a
        // click puts a cursor in them.
        t->setFocusPolicy(Qt::NoFocus);
        // White with dark blue text, set by palette: a style sheet would
        // load the style sheet machinery before the first window shows.
        QPalette pal = t->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, QColor(0x14, 0x2f, 0x5c));
        t->setPalette(pal);
        QFont f("Arial");
        f.setPointSizeF(ui::StartScreenModel::kBoxFontPt);
        f.setBold(true);
        t->setFont(f);
        place(t, textLeft[i], 3360, 975, 285);
        m_text[i] = t;
    }

    // Makes one picture button and wires it through forward(). The handler is copied into the
    // connection, because the parameter is gone once this helper returns.
    auto picture = [this](const char* name, Glyph g, const QString& caption, QColor base,
                          const char* tip, int l, int t, int w, int h, auto handler) {
        auto* b = new PictureButton(g, caption, base, m_body);
        b->setObjectName(name);
        b->setToolTip(tip);
        place(b, l, t, w, h);
        connect(b, &QPushButton::clicked, this, [this, handler] { forward(handler); });
        return b;
    };
    const QColor teal(0x1f, 0x7a, 0x8c), green(0x2e, 0x8b, 0x57), slate(0x4a, 0x5a, 0x70);
    picture("Command1", Glyph::Globe, "DOWNLOAD", teal, ui::StartScreenModel::Command1Tip, 240,
            2400, 2295, 1095, [&start] { start.Command1_Click(); });
    picture("Command3", Glyph::Refresh, "REFRESH", teal, ui::StartScreenModel::Command3Tip, 240,
            4320, 2295, 375, [&start] { start.Command3_Click(); });
    picture("cmdContinue", Glyph::Arrow, "CONTINUE", green, ui::StartScreenModel::cmdContinueTip,
            2640, 5040, 1815, 495, [&start] { start.cmdContinue_Click(); });
    picture("cmdExit", Glyph::Door, "EXIT", slate, ui::StartScreenModel::cmdExitTip, 4920, 5040,
            1815, 495, [&start] { start.cmdExit_Click(); });
    picture("cmdHelp", Glyph::Question, "HELP", slate, ui::StartScreenModel::cmdHelpTip, 7080, 5040,
            1815, 495, [&start] { start.cmdHelp_Click(); });

    m_command2 = new QPushButton(toQt(m.Command2.text), m_body);
    m_command2->setObjectName("Command2");
    place(m_command2, 360, 4440, 1815, 495);
    // Hidden from the outset, so that it does not appear before the first sync() applies the
    // model's Command2.
    m_command2->setVisible(false);
    connect(m_command2, &QPushButton::clicked, this,
            [this, &start] { forward([&] { start.Command2_Click(); }); });

    // Menus.
    m_communications = menuBar()->addMenu(toQt(m.mnuCommunications.text));
    m_communications->setObjectName("mnuCommunications");
    QMenu* port = m_communications->addMenu(toQt(m.mnuPrt.text));
    port->setObjectName("mnuPrt");
    // Ports count from 1 but m_com from 0, so port 3 sits in m_com[2]. The handler captures n by
    // value, as the loop variable does not live on until the click.
    for (int n = 1; n <= 4; ++n) {
        QAction* a = port->addAction(toQt(m.portItem(n)->text));
        a->setObjectName(QString("mnuCom%1").arg(n));
        a->setCheckable(true);
        connect(a, &QAction::triggered, this,
                [this, n] { forward([&] { m_commands.mnuCom_Click(n); }); });
        m_com[n - 1] = a;
    }
    // Each item names the device its port is mapped to; looked up again
    // whenever the menu opens, and every 2 s while it is open, so an adapter
    // plugged in or pulled out meanwhile is seen.
    auto* rescan = new QTimer(port);
    rescan->setInterval(2000);
    connect(rescan, &QTimer::timeout, this, [this] { describePorts(); });
    // Describes the ports before starting the timer, whose first tick comes only after 2 s; until
    // then the menu would show old device notes. The timer stops when the menu hides, so nothing
    // is looked up on its account while the menu is closed.
    connect(port, &QMenu::aboutToShow, this, [this, rescan] {
        describePorts();
        rescan->start();
    });
    connect(port, &QMenu::aboutToHide, rescan, &QTimer::stop);
    // Gives the items their notes before the first opening. It writes to all four entries of
    // m_com, so it must come after the loop that fills them.
    describePorts();
    QMenu* options = menuBar()->addMenu(toQt(m.mnuOptions.text));
    options->setObjectName("mnuOptions");
    QAction* adv = options->addAction(toQt(m.mnuAdvancedMode.text));
    adv->setObjectName("mnuAdvancedMode");
    connect(adv, &QAction::triggered, this,
            [this, &start] { forward([&] { start.mnuAdvancedMode_Click(); }); });
    QAction* service = options->addAction(toQt(m.mnuService.text));
    service->setObjectName("mnuService");
    connect(service, &QAction::triggered, this,
            [this, &start] { forward([&] { start.mnuService_Click(); }); });
    // "Help" and "About" are menu titles that act at once.
    QAction* help = menuBar()->addAction(toQt(m.mnuHelp.text));
    help->setObjectName("mnuHelp");
    connect(help, &QAction::triggered, this,
            [this, &start] { forward([&] { start.mnuHelp_Click(); }); });
    QAction* about = menuBar()->addAction(toQt(m.mnuAbout.text));
    about->setObjectName("mnuAbout");
    connect(about, &QAction::triggered, this,
            [this, &start] { forward([&] { start.mnuAbout_Click(); }); });
    // The same menu object serves the menu bar and the right click, so the Port submenu's rescan
    // works from either.
    body->popup = m_communications;

    // Taken after the menus are added, so that the size hint counts the menu bar as well as the
    // fixed body.
    setFixedSize(sizeHint());
    applyScreen(this, m.screen);
}

// Centres within the available area, which leaves out task bars. With an area 1920 wide starting
// at 0 and a window 640 wide, the left edge becomes (1920 - 640) / 2 = 640. Adding area.left() and
// area.top() keeps this right on a screen that does not start at 0. Without a screen the position
// stays as it is.
void MainWindow::centre() {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    const QSize size = frameGeometry().size().isValid() ? frameGeometry().size() : this->size();
    move(area.left() + (area.width() - size.width()) / 2,
         area.top() + (area.height() - size.height()) / 2);
}

std::optional<uint64_t> MainWindow::revision() const { return revisionOf(m_model.screen); }

bool MainWindow::shown() const { return shownOrAsked(this, m_model.screen); }

void MainWindow::sync() {
    const auto& m = m_model;
    // Centres before applyScreen(), so the window is in place by the time the screen state is
    // applied. The flag is not cleared again, so a window the user has moved stays put.
    if (m.screen.visible && !m_centred) {
        centre();
        m_centred = true;
    }
    applyScreen(this, m.screen);
    // Disabling the body disables the controls inside it. The menu bar is not a child of the body,
    // so this leaves it as it is.
    if (m_body->isEnabled() != m.enabled) m_body->setEnabled(m.enabled);
    // Pairs model controls with widgets by index; the order must match the name arrays in the
    // constructor.
    const ui::Control* optn[3] = {&m.optnHelion, &m.optnBivex, &m.optnQuorva};
    for (int i = 0; i < 3; ++i) apply(m_optn[i], *optn[i]);
    const ui::Control* text[3] = {&m.textHelion, &m.textBivex, &m.textQuorva};
    for (int i = 0; i < 3; ++i) apply(m_text[i], *text[i]);
    // Only the middle box takes its font size from the model. The comparison avoids setting the
    // font, and so a new layout and repaint, on each sync.
    if (m_text[1]->font().pointSizeF() != m.textBivexFontPt) {
        QFont f = m_text[1]->font();
        f.setPointSizeF(m.textBivexFontPt);
        m_text[1]->setFont(f);
    }
    apply(m_command2, m.Command2);
    for (int n = 1; n <= 4; ++n) {
        apply(m_com[n - 1], *m.portItem(n));
    }
}

void MainWindow::describePorts() {
    for (int n = 1; n <= 4; ++n) {
        // Relies on portItem(n) giving an item for n from 1 to 4.
        const auto* item = m_model.portItem(n);
        const auto device = platform::describeSerialDevice(m_config.deviceForPort(n));
        QString text =
            toQt(item->text) + "  (" + QString::fromStdString(platform::portMenuNote(device)) + ")";
        // A device set in the environment wins over the settings: say so.
        if (const std::string env = platform::AppConfig::portOverride(n); !env.empty())
            text += QString::fromStdString("  - set by " + env + ", not by Settings");
        // Sets the text only when it differs, since the timer calls this while the menu is open
        // and a change makes the menu lay itself out again.
        if (m_com[n - 1]->text() != text) m_com[n - 1]->setText(text);
    }
}

// ignore() stops Qt from hiding the window by itself, so what happens next is left to Form_Unload
// and the sync that follows it.
void MainWindow::closeEvent(QCloseEvent* e) {
    // Closing the start screen ends the program the orderly way.
    e->ignore();
    forward([this] { m_commands.Form_Unload(); });
}

// ------------------------------------------------------------ About

namespace {

class AboutBody : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintAboutBackground(p, rect());
    }
};

constexpr int kAboutWidth = 5520;
constexpr int kAboutHeight = 3780;

}  // namespace

// Follows the start screen's pattern on a smaller scale: a fixed body that paints the picture, a
// label over it, and one menu title that acts at once.
AboutWindow::AboutWindow(GuiHost& host, Parts parts)
    : m_host(host), m_model(parts.model), m_commands(parts.commands) {
    setObjectName("Form2");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    auto* body = new AboutBody(this);
    body->setFixedSize(tw(kAboutWidth), tw(kAboutHeight));
    setCentralWidget(body);
    const auto& f2 = m_model;
    m_label = new QLabel(toQt(f2.Label1.text), body);
    m_label->setObjectName("Label1");
    // The label covers part of the painted picture, so its own background must be clear for the
    // picture to show behind the white text.
    m_label->setAttribute(Qt::WA_TranslucentBackground);
    m_label->setStyleSheet("QLabel { color: white; background: transparent; }");
    place(m_label, 4080, 3360, 1455, 255);
    // Measured once text and style are set; a text wider than the design's 1455 twips widens the
    // label and is not cut off.
    m_label->setFixedWidth(std::max(m_label->sizeHint().width(), tw(1455)));
    QAction* exit = menuBar()->addAction(toQt(f2.mnuExit.text));
    exit->setObjectName("mnuExit");
    connect(exit, &QAction::triggered, this, [this] {
        m_commands.Form2_mnuExit_Click();
        m_host.syncAll();
    });
    setFixedSize(sizeHint());
    applyScreen(this, f2.screen);
}

std::optional<uint64_t> AboutWindow::revision() const { return revisionOf(m_model.screen); }

bool AboutWindow::shown() const { return shownOrAsked(this, m_model.screen); }

// Centres once per showing: the first sync with visible set moves the window, later ones leave it
// where the user dragged it, and a sync with visible cleared arms the centring again.
void AboutWindow::sync() {
    const auto& f2 = m_model;
    if (f2.screen.visible && !m_centred) {
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (s) {
            const QRect a = s->availableGeometry();
            move(a.left() + (a.width() - width()) / 2, a.top() + (a.height() - height()) / 2);
        }
        m_centred = true;
    }
    if (!f2.screen.visible) m_centred = false;  // a new load centres again
    applyScreen(this, f2.screen);
    apply(m_label, f2.Label1);
}

// Takes the same path as the menu's exit item, so both ways out run the same command and sync.
void AboutWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    m_commands.Form2_mnuExit_Click();
    m_host.syncAll();
}

// ------------------------------------------------------------ readme

ReadmeWindow::ReadmeWindow(ui::ReadmeModel& model) : m_model(model) {
    setObjectName("ReadmeWindow");
    auto* layout = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName("readmeText");
    m_text->setReadOnly(true);
    // Long lines scroll sideways; together with the fixed-width font this keeps columns in the
    // text lined up.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_text);
    resize(640, 480);
}

std::optional<uint64_t> ReadmeWindow::revision() const { return revisionOf(m_model.screen); }

bool ReadmeWindow::shown() const { return shownOrAsked(this, m_model.screen); }

void ReadmeWindow::sync() {
    auto& r = m_model;
    // m_shown starts with all bits set, so the first sync loads the text for any ordinary
    // revision. Later syncs skip an unchanged one, because setPlainText() would throw away the
    // reader's scroll position and selection.
    if (r.screen.revision != m_shown) {
        m_shown = r.screen.revision;
        m_text->setPlainText(toQt(r.text));
    }
    applyScreen(this, r.screen);
}

// Records the closing in the model before Qt hides the window; otherwise the next sync() would
// still find visible set. This is why the window holds its model by non-const reference.
void ReadmeWindow::closeEvent(QCloseEvent* e) {
    auto& r = m_model;
    r.screen.visible = false;
    r.screen.touch();
    QWidget::closeEvent(e);
}

}  // namespace nvx::gui
