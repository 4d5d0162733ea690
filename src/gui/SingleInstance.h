// One nvx per user and settings folder: the first start holds a guard
// named after both (platform::InstanceGuard); a second start finds it, asks
// the first to bring its window to the front, and ends. Two copies on one
// settings folder would otherwise fight over the same port and the same
// files.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "platform/InstanceGuard.h"

namespace nvx::gui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& configDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another copy runs and has been asked to come to the front;
    // false when this one is the first (it then listens for later ones).
    bool handedToRunning();

    // Runs in the first copy, on the window thread, when a later one starts.
    std::function<void()> onRaise;

    // What names the guard: on POSIX the socket's file, in
    // $XDG_RUNTIME_DIR, else in the temporary folder.
    QString path() const { return QString::fromStdString(m_guard.name()); }

private:
    platform::InstanceGuard m_guard;
};

// Shows every visible top-level window of this program in front.
void raiseVisibleWindows();

}  // namespace nvx::gui
