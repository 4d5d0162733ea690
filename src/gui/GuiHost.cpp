#include "gui/GuiHost.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include "gui/QtEventLoop.h"

namespace nvx::gui {

GuiHost::GuiHost(platform::EventLoop& loop) : m_loop(loop) {
    m_refresh.setInterval(50);
    connect(&m_refresh, &QTimer::timeout, this, [this] { refresh(); });
    if (auto* qt = dynamic_cast<QtEventLoop*>(&loop)) {
        m_refresh.setSingleShot(true);
        connect(qt, &QtEventLoop::ran, this, [this] {
            if (!m_paused && !m_refresh.isActive()) m_refresh.start();
        });
    }
    m_refresh.start();
    QCoreApplication::instance()->installEventFilter(this);
    holdClosesDuring(dynamic_cast<QtEventLoop*>(&loop));
}

void GuiHost::holdClosesDuring(QtEventLoop* loop) {
    if (m_waits) disconnect(m_waits, nullptr, this, nullptr);
    m_waits = loop;
    // Queued: the closes are replayed when window events run next (a poll
    // lets them run after each wait), not inside the step that waited.
    if (m_waits)
        connect(m_waits, &QtEventLoop::waitEnded, this, &GuiHost::replayCloses,
                Qt::QueuedConnection);
}

bool GuiHost::eventFilter(QObject* watched, QEvent* event) {
    // A blocking wait lets the windows repaint but takes no input; closing a
    // window then would run its unload in the middle of a step. The close is
    // held and replayed when the wait is over, never dropped: a transfer's
    // poll spends nearly all its time waiting.
    const bool blocked = m_waits ? m_waits->blocking() : m_loop.blocking();
    if (event->type() == QEvent::Close && blocked) {
        event->ignore();
        if (std::find(m_heldCloses.begin(), m_heldCloses.end(), watched) == m_heldCloses.end())
            m_heldCloses.emplace_back(watched);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void GuiHost::replayCloses() {
    auto held = std::move(m_heldCloses);
    m_heldCloses.clear();
    for (const auto& target : held) {
        // A window the program has hidden meanwhile needs no closing.
        if (auto* w = qobject_cast<QWidget*>(target.data())) {
            if (w->isVisible()) w->close();
        } else if (auto* win = qobject_cast<QWindow*>(target.data())) {
            if (win->isVisible()) win->close();
        }
    }
}

void GuiHost::render(View* view) {
    // Taken before rendering: a change made while it renders shows next time.
    m_rendered[view] = view->revision();
    view->sync();
}

void GuiHost::syncAll() {
    for (size_t i = 0; i < m_views.size(); ++i) render(m_views[i]);
}

void GuiHost::refresh() {
    bool timed = false;  // a shown view renders on every refresh
    for (size_t i = 0; i < m_views.size(); ++i) {
        View* v = m_views[i];
        if (!v->shown()) continue;
        const auto it = m_rendered.find(v);
        const std::optional<uint64_t> now = v->revision();
        timed = timed || !now;
        if (now && it != m_rendered.end() && it->second == now) continue;
        render(v);
    }
    // Such a view shows the time (a countdown): it goes on refreshing.
    if (timed && !m_paused && m_refresh.isSingleShot()) m_refresh.start();
}

}  // namespace nvx::gui
