/*
 * Draws the two dial-up progress windows from the models that dialup::Dialup holds. The
 * constructors build the widgets once; sync() then copies captions, bar position and visibility
 * from the model, and moves a bar only when its value differs. ConnectStatusWindow also hands
 * Dialup a redraw callback, so that its steps appear while a mode is running, and sends Cancel
 * back to it.
 */
#include "gui/DialupWindows.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/KermitWindows.h"
#include "gui/Render.h"

namespace nvx::gui {

namespace {
// CustomizeWindowHint turns off the default decorations, so just the title and the close button
// named here remain, without minimise and maximise.
void toolWindow(QWidget* w) {
    w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowCloseButtonHint);
}
}  // namespace

ConnectStatusWindow::ConnectStatusWindow(dialup::Dialup& dialup) : m_dialup(dialup) {
    setObjectName("ConnectStatus");
    toolWindow(this);
    auto* l = new QVBoxLayout(this);
    m_text1 = new QLabel(this);
    m_text1->setObjectName("Text1");
    m_text1->setMinimumWidth(360);
    m_text1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->addWidget(m_text1);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("ProgressBar1");
    m_bar->setRange(0, 100);
    l->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName("Cancel");
    row->addWidget(m_cancel);
    l->addLayout(row);
    l->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_dialup.Cancel_Click();
        m_cancel->setEnabled(false);  // taken; the mode ends at its next look
    });
    // The modes ask for a redraw whenever they let events run, so every step
    // shows, not only those that last until the next refresh.
    m_dialup.setRedraw([this] { sync(); });
}

// The redraw callback holds a pointer to this window. It is cleared here so that Dialup, which
// must still exist at this point, cannot call a destroyed window.
ConnectStatusWindow::~ConnectStatusWindow() { m_dialup.setRedraw({}); }

std::optional<uint64_t> ConnectStatusWindow::revision() const {
    return revisionOf(m_dialup.ConnectStatus);
}

bool ConnectStatusWindow::shown() const { return shownOrAsked(this, m_dialup.ConnectStatus); }

void ConnectStatusWindow::sync() {
    const auto& m = m_dialup.ConnectStatus;
    // m_revision starts with all bits set, so the first call draws even a model at revision 0.
    if (m.revision == m_revision) return;
    m_revision = m.revision;
    apply(m_text1, m.Text1);
    if (m_bar->value() != m.ProgressBar1) m_bar->setValue(m.ProgressBar1);
    apply(m_cancel, m.Cancel);
    // Comes after apply(), which renders the model's own state of the button: a cancel already
    // asked for keeps it greyed out.
    if (m_dialup.cancelRequested()) m_cancel->setEnabled(false);
    showAsModel(this, m, m_centred);
}

// The close is refused because showing and hiding follow the model through sync(). Cancel is
// passed on just while the model says the window is up.
void ConnectStatusWindow::closeEvent(QCloseEvent* e) {
    e->ignore();
    if (m_dialup.ConnectStatus.visible) m_dialup.Cancel_Click();
}

Form28Window::Form28Window(const dialup::Dialup& dialup) : m_dialup(dialup) {
    setObjectName("Form28");
    toolWindow(this);
    auto* l = new QVBoxLayout(this);
    m_label1 = new QLabel(this);
    m_label1->setObjectName("Label1");
    l->addWidget(m_label1);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("ProgressBar1");
    m_bar->setRange(0, 100);
    m_bar->setMinimumWidth(300);
    l->addWidget(m_bar);
    l->setSizeConstraint(QLayout::SetFixedSize);
}

std::optional<uint64_t> Form28Window::revision() const { return revisionOf(m_dialup.Form28); }

bool Form28Window::shown() const { return shownOrAsked(this, m_dialup.Form28); }

void Form28Window::sync() {
    const auto& m = m_dialup.Form28;
    apply(m_label1, m.Label1);
    if (m_bar->value() != m.ProgressBar1) m_bar->setValue(m.ProgressBar1);
    // Centred on the screen each time it is loaded.
    showAsModel(this, m, m_centred);
}

}  // namespace nvx::gui
