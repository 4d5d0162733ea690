#include "gui/SingleInstance.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace nvx::gui {

SingleInstance::SingleInstance(const QString& configDir, QObject* parent)
    : QObject(parent), m_guard("nvx", configDir.toStdString()) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handedToRunning() {
    // The guard hears a later start on a thread of its own: the raise runs
    // on the window thread, and the guard answers once it has.
    QPointer<SingleInstance> self(this);
    return m_guard.handedToRunning([self] {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self) return;
                if (self->onRaise) self->onRaise();
                self->m_guard.raised();
            },
            Qt::QueuedConnection);
    });
}

void raiseVisibleWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

}  // namespace nvx::gui
