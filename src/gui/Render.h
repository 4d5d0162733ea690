// Small helpers that put a control's model state onto a Qt widget or menu
// action, and place widgets by the screen designs' twips.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include "gui/QtDialogs.h"
#include "ui/Controls.h"

namespace nvx::gui {

// 1440 twips to the inch. The designs were drawn for a narrower system
// font than the ones found on Linux desktops, so they are scaled to 120
// logical pixels to the inch to keep every caption readable.
inline int tw(int twips) { return (twips + 6) / 12; }
inline void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(tw(left), tw(top), tw(width), tw(height));
}

// A control's text for the screen: a host path as it is, any other text
// from Windows-1252.
inline QString textOf(const ui::Control& c) { return c.host ? hostToQt(c.text) : toQt(c.text); }

inline void apply(QWidget* w, const ui::Control& c) {
    if (w->isEnabled() != c.enabled) w->setEnabled(c.enabled);
    if (w->isVisibleTo(w->parentWidget()) != c.visible) w->setVisible(c.visible);
}

inline void apply(QLabel* w, const ui::Control& c) {
    apply(static_cast<QWidget*>(w), c);
    const QString t = textOf(c);
    if (w->text() != t) w->setText(t);
}

inline void apply(QAbstractButton* w, const ui::Control& c) {
    apply(static_cast<QWidget*>(w), c);
    const QString t = textOf(c);
    if (w->text() != t) w->setText(t);
    if (w->isCheckable() && w->isChecked() != c.checked) w->setChecked(c.checked);
}

inline void apply(QAction* a, const ui::Control& c) {
    if (a->isEnabled() != c.enabled) a->setEnabled(c.enabled);
    if (a->isVisible() != c.visible) a->setVisible(c.visible);
    if (a->isCheckable() && a->isChecked() != c.checked) a->setChecked(c.checked);
}

// A text box that shows the model's text; keeps the view at the end when
// the text grows.
inline void apply(QPlainTextEdit* w, const ui::Control& c) {
    apply(static_cast<QWidget*>(w), c);
    const QString t = textOf(c);
    if (w->toPlainText() != t) {
        w->setPlainText(t);
        w->moveCursor(QTextCursor::End);
    }
}

inline void apply(QLineEdit* w, const ui::Control& c) {
    apply(static_cast<QWidget*>(w), c);
    const QString t = textOf(c);
    if (w->text() != t && !w->hasFocus()) w->setText(t);
}

// The revision of a window over a screen: moves with the screen's own (and
// with `more`, the summed revisions of other records it shows) and when the
// screen is shown or hidden.
inline uint64_t revisionOf(const ui::ScreenState& s, uint64_t more = 0) {
    return (s.revision + more) * 2 + (s.visible ? 1 : 0);
}

// A window has something to render while it is on screen or its screen
// asks to be.
inline bool shownOrAsked(const QWidget* window, const ui::ScreenState& s) {
    return s.visible || window->isVisible();
}

inline void applyScreen(QWidget* window, const ui::ScreenState& s) {
    const QString caption = toQt(s.caption);
    if (window->windowTitle() != caption) window->setWindowTitle(caption);
    if (window->isVisible() != s.visible) window->setVisible(s.visible);
}

}  // namespace nvx::gui
