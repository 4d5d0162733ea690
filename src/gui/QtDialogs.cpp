/*
 * Shows the core's message boxes and prompts as modal Qt dialogs and hands the user's answer back
 * in the core's own terms. Both kinds keep one order: beforeShow, hold the program timers, run the
 * dialog, release the timers, afterShow. Texts cross between the core's cp1252 and Qt's strings on
 * the way in and out.
 */
#include "gui/QtDialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Text.h"

namespace nvx::gui {

// Goes through UTF-8 because fromStdString() expects it: the cp1252 euro sign, byte 80 hex,
// becomes E2 82 AC first.
QString toQt(const std::string& cp1252) {
    return QString::fromStdString(platform::cp1252ToUtf8(cp1252));
}
std::string fromQt(const QString& text) { return platform::utf8ToCp1252(text.toStdString()); }
// Must not go through toQt(): the UTF-8 bytes C3 A9 of one accented letter would turn into two
// characters.
QString hostToQt(const std::string& hostPath) { return QString::fromStdString(hostPath); }
std::string hostFromQt(const QString& path) { return path.toStdString(); }

namespace {

// The window a dialog belongs to: the active one, else the topmost shown.
QWidget* ownerWindow() {
    if (QWidget* w = QApplication::activeWindow()) return w;
    const auto windows = QApplication::topLevelWidgets();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if ((*it)->isVisible() && !(*it)->inherits("QMenu")) return *it;
    // With no window to own it, the dialog opens without a parent.
    return nullptr;
}

// Holds the loop's program timers for as long as a dialog is open.
class ModalHold {
public:
    explicit ModalHold(platform::EventLoop* loop) : m_loop(loop) {
        if (m_loop) m_loop->enterModal();
    }
    ~ModalHold() { release(); }
    // Clears the pointer, so the destructor's later call does nothing and each enterModal() is
    // matched by one leaveModal(). A null loop makes the whole class do nothing.
    void release() {
        if (m_loop) m_loop->leaveModal();
        m_loop = nullptr;
    }
    ModalHold(const ModalHold&) = delete;
    ModalHold& operator=(const ModalHold&) = delete;

private:
    platform::EventLoop* m_loop;
};

}  // namespace

ui::Answer QtDialogs::messageBox(const ui::MessageBoxRequest& r) {
    if (beforeShow) beforeShow();
    // Taken before events are processed below, as that call could otherwise run timers that are
    // due.
    ModalHold hold(loop);
    // Let windows that were just shown map and paint before the box takes
    // the input.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    // The owner is looked up after the events have run, so a window that has just become active
    // can be chosen.
    QMessageBox box(ownerWindow());
    box.setText(toQt(r.text));
    box.setWindowTitle(toQt(r.title.empty() ? ui::kDefaultTitle : r.title));
    switch (r.icon) {
        case ui::Icon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case ui::Icon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case ui::Icon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case ui::Icon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case ui::Icon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    using B = QMessageBox::StandardButton;
    QMessageBox::StandardButtons buttons;
    switch (r.buttons) {
        case ui::Buttons::OK:
            buttons = B::Ok;
            break;
        case ui::Buttons::OKCancel:
            buttons = B::Ok | B::Cancel;
            break;
        case ui::Buttons::AbortRetryIgnore:
            buttons = B::Abort | B::Retry | B::Ignore;
            break;
        case ui::Buttons::YesNoCancel:
            buttons = B::Yes | B::No | B::Cancel;
            break;
        case ui::Buttons::YesNo:
            buttons = B::Yes | B::No;
            break;
        case ui::Buttons::RetryCancel:
            buttons = B::Retry | B::Cancel;
            break;
    }
    box.setStandardButtons(buttons);
    const int pressed = box.exec();
    // Released by hand so that afterShow already runs with the timers free, not only after the
    // return.
    hold.release();
    if (afterShow) afterShow();
    switch (pressed) {
        case B::Ok:
            return ui::Answer::OK;
        case B::Abort:
            return ui::Answer::Abort;
        case B::Retry:
            return ui::Answer::Retry;
        case B::Ignore:
            return ui::Answer::Ignore;
        case B::Yes:
            return ui::Answer::Yes;
        case B::No:
            return ui::Answer::No;
        // Cancel and any result not listed above end here.
        default:
            return ui::Answer::Cancel;
    }
}

std::optional<std::string> QtDialogs::inputBox(const ui::InputRequest& r) {
    if (beforeShow) beforeShow();
    ModalHold hold(loop);
    bool ok = false;
    const QString text = QInputDialog::getText(
        ownerWindow(), toQt(r.title.empty() ? ui::kDefaultTitle : r.title), toQt(r.prompt),
        r.masked ? QLineEdit::Password : QLineEdit::Normal, toQt(r.defaultText), &ok);
    hold.release();
    if (afterShow) afterShow();
    // Cancelling gives no value, which callers can tell from an empty text confirmed with OK.
    if (!ok) return std::nullopt;
    return fromQt(text);
}

}  // namespace nvx::gui
