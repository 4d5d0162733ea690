/*
 * Builds the window for one file transfer and keeps its widgets in step with a model that holds
 * the actual state. Button clicks run a model call and then syncAll on the host, so the result of
 * a click returns to the screen through sync rather than being written to the widgets directly.
 * Typed text travels the other way, into the model, when an edit is finished and once more right
 * before a start. File and folder choices pass through chosen, which drops empty answers before
 * the model sees them. The host compares revision values and sync compares the screen's own
 * revision, so unchanged models cost little.
 */
#include "gui/TransferWindows.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/KermitWindows.h"
#include "gui/Render.h"

namespace nvx::gui {

namespace {

// Sets the object name and hands back the same pointer with its concrete type, so a widget can be
// created, named and stored in one expression.
template <typename T>
T* named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

}  // namespace

// Keeps references to the host and the model, so both must outlive the window. The widgets start
// without captions; the sync at the end fills them from the model.
TransferWindowView::TransferWindowView(GuiHost& host, ui::TransferWindow& model)
    : m_host(host), m_model(model) {
    setObjectName(QString("Transfer_") + model.info().control);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    auto* l = new QVBoxLayout(this);
    m_note = named(new QLabel(this), "lblNote");
    m_note->setWordWrap(true);
    m_note->setMaximumWidth(460);
    l->addWidget(m_note);

    // Created without a parent: addLayout below gives the row to the outer layout, which then owns
    // it. The later rows work the same way.
    auto* choice = new QHBoxLayout;
    m_choice = named(new QLabel(this), "lblChoice");
    m_chooseButton = named(new QPushButton(this), "cmdChoose");
    choice->addWidget(m_choice);
    choice->addStretch();
    choice->addWidget(m_chooseButton);
    l->addLayout(choice);
    m_files = named(new QListWidget(this), "lstFiles");
    m_files->setMaximumHeight(90);
    l->addWidget(m_files);
    m_folder = named(new QLineEdit(this), "txtFolder");
    l->addWidget(m_folder);
    auto* name = new QHBoxLayout;
    m_name = named(new QLabel(this), "lblName");
    m_receiveName = named(new QLineEdit(this), "txtName");
    name->addWidget(m_name);
    name->addWidget(m_receiveName);
    l->addLayout(name);
    auto* delay = new QHBoxLayout;
    m_lineDelay = named(new QLabel(this), "lblLineDelay");
    m_lineDelayText = named(new QLineEdit(this), "txtLineDelay");
    m_lineDelayText->setMaximumWidth(80);
    delay->addWidget(m_lineDelay);
    delay->addWidget(m_lineDelayText);
    delay->addStretch();
    l->addLayout(delay);

    m_bar = named(new QProgressBar(this), "ProgressBar");
    m_bar->setRange(0, 100);
    m_bar->setMinimumWidth(400);
    l->addWidget(m_bar);
    m_file = named(new QLabel(this), "lblFile");
    m_bytes = named(new QLabel(this), "lblBytes");
    m_rate = named(new QLabel(this), "lblRate");
    m_timeLeft = named(new QLabel(this), "lblTimeLeft");
    m_errors = named(new QLabel(this), "lblErrors");
    m_status = named(new QLabel(this), "lblStatus");
    m_status->setWordWrap(true);
    for (QLabel* label : {m_file, m_bytes, m_rate, m_timeLeft, m_errors, m_status})
        l->addWidget(label);

    auto* buttons = new QHBoxLayout;
    m_zmodem = named(new QPushButton(this), "cmdZmodem");
    m_start = named(new QPushButton(this), "cmdStart");
    m_cancel = named(new QPushButton(this), "cmdCancel");
    m_close = named(new QPushButton(this), "cmdClose");
    buttons->addWidget(m_zmodem);
    buttons->addStretch();
    for (QPushButton* b : {m_start, m_cancel, m_close}) buttons->addWidget(b);
    l->addLayout(buttons);
    // Ties the window to its layout's size hint, so it shrinks or grows as sync hides and shows
    // widgets, and the user cannot resize it.
    l->setSizeConstraint(QLayout::SetFixedSize);

    // Wires a button to a model call followed by syncAll. The inner lambda copies fn, because this
    // local helper is gone by the time a click arrives.
    auto forward = [this](QPushButton* b, auto fn) {
        connect(b, &QPushButton::clicked, this, [this, fn] {
            fn();
            m_host.syncAll();
        });
    };
    forward(m_chooseButton, [this] { choose(); });
    // Copies the three fields first: editingFinished comes only on Return or loss of focus, so
    // text still being typed might not have reached the model. The order matters, as start must
    // find the current values.
    forward(m_start, [this] {
        m_model.setFolder(hostFromQt(m_folder->text()));
        m_model.setReceiveName(hostFromQt(m_receiveName->text()));
        m_model.setLineDelay(fromQt(m_lineDelayText->text()));
        m_model.start();
    });
    forward(m_cancel, [this] { m_model.cancel(); });
    forward(m_close, [this] { m_model.close(); });
    forward(m_zmodem, [this] { m_model.useZmodem(); });
    // Stores the text as the field loses focus. From then on sync may overwrite the field with the
    // model's text, which it does not do while the field has focus, so an edit not stored here
    // would be lost.
    connect(m_folder, &QLineEdit::editingFinished, this,
            [this] { m_model.setFolder(hostFromQt(m_folder->text())); });
    connect(m_receiveName, &QLineEdit::editingFinished, this,
            [this] { m_model.setReceiveName(hostFromQt(m_receiveName->text())); });
    connect(m_lineDelayText, &QLineEdit::editingFinished, this,
            [this] { m_model.setLineDelay(fromQt(m_lineDelayText->text())); });
    sync();
}

// Picks the chooser by direction and protocol: several files for a batch protocol, one file for
// other sends, a folder for receiving. The protocol pointer is tested before use, and a null one
// leads to the single-file chooser.
void TransferWindowView::choose() {
    const auto& info = m_model.info();
    QStringList picked;
    if (info.send && info.protocol && platform::transfer::isBatch(*info.protocol)) {
        picked = QFileDialog::getOpenFileNames(this, "Choose the files to send");
    } else if (info.send) {
        // A cancelled dialog returns an empty string here, so picked holds one empty entry rather
        // than none. That is why chosen tests the entries and not just the list.
        picked << QFileDialog::getOpenFileName(this, "Choose the file to send");
    } else {
        picked << QFileDialog::getExistingDirectory(this, "Choose the receive folder",
                                                    m_folder->text());
    }
    chosen(picked);
}

// If nothing usable was picked, it returns early and the model keeps its earlier choice. When
// sending, the whole list goes over; when receiving, just the first path is used as the folder.
void TransferWindowView::chosen(const QStringList& picked) {
    std::vector<std::string> paths;
    for (const QString& p : picked)
        if (!p.isEmpty()) paths.push_back(hostFromQt(p));
    if (paths.empty()) return;
    if (m_model.info().send)
        m_model.setFiles(std::move(paths));
    else
        m_model.setFolder(paths.front());
}

// Combines the screen's revision with its visibility, so showing or hiding counts as a change too:
// revision 7 gives 15 while visible and 14 while hidden.
std::optional<uint64_t> TransferWindowView::revision() const {
    return revisionOf(m_model.model.screen);
}

bool TransferWindowView::shown() const { return shownOrAsked(this, m_model.model.screen); }

void TransferWindowView::sync() {
    const auto& m = m_model.model;
    // The stored revision starts at the largest uint64_t value, so the constructor's sync does a
    // full render. Later calls skip this block until the model's revision moves.
    if (m.screen.revision != m_revision) {
        m_revision = m.screen.revision;
        const std::pair<QLabel*, const ui::Control*> labels[] = {
            {m_note, &m.lblNote},         {m_choice, &m.lblChoice}, {m_name, &m.lblName},
            {m_file, &m.lblFile},         {m_bytes, &m.lblBytes},   {m_rate, &m.lblRate},
            {m_timeLeft, &m.lblTimeLeft}, {m_errors, &m.lblErrors}, {m_status, &m.lblStatus}};
        for (const auto& [w, c] : labels) apply(w, *c);
        const std::pair<QPushButton*, const ui::Control*> buttons[] = {
            {m_chooseButton, &m.cmdChoose},
            {m_start, &m.cmdStart},
            {m_cancel, &m.cmdCancel},
            {m_close, &m.cmdClose},
            {m_zmodem, &m.cmdZmodem}};
        for (const auto& [w, c] : buttons) apply(w, *c);
        apply(m_folder, m.txtFolder);
        apply(m_receiveName, m.txtName);
        apply(m_lineDelayText, m.txtLineDelay);
        m_files->setVisible(m.lstFiles.visible);
        m_files->setEnabled(m.lstFiles.enabled);
        QStringList items;
        for (const auto& f : m.lstFiles.items) items << (m.lstFiles.host ? hostToQt(f) : toQt(f));
        // Reads back what the list shows and rebuilds it only on a difference, since clearing
        // would drop the user's selection and scroll position.
        QStringList shown;
        for (int i = 0; i < m_files->count(); ++i) shown << m_files->item(i)->text();
        if (shown != items) {
            m_files->clear();
            m_files->addItems(items);
        }
        m_bar->setVisible(m.cmdStart.visible);
        // The bar's range is 0 to 100, and QProgressBar ignores values outside it, so progress has
        // to be a percentage.
        if (m_bar->value() != m.progress) m_bar->setValue(m.progress);
    }
    // Stands outside the revision test, so it runs on every sync, even when the contents are
    // unchanged.
    showAsModel(this, m.screen, m_centred);
}

void TransferWindowView::closeEvent(QCloseEvent* e) {
    // The model decides: a transfer in progress asks first.
    e->ignore();
    m_model.close();
    m_host.syncAll();
}

}  // namespace nvx::gui
