#include "gui/GuiHost.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/System.h"

namespace nvx::gui {

GuiHost::GuiHost(app::System& sys) : m_sys(sys) {
    m_refresh.setInterval(50);
    connect(&m_refresh, &QTimer::timeout, this, [this] { syncAll(); });
    m_refresh.start();
    QCoreApplication::instance()->installEventFilter(this);
}

bool GuiHost::eventFilter(QObject* watched, QEvent* event) {
    // A blocking wait lets the windows repaint but takes no input; closing a
    // window then would run its unload in the middle of a step.
    if (event->type() == QEvent::Close && m_sys.svc.loop.blocking()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void GuiHost::syncAll() {
    for (View* v : m_views) v->sync();
}

}  // namespace nvx::gui
