// One nvx per user and settings folder: the first start listens on a local
// socket named after both; a second start finds it, asks the first to
// bring its window to the front, and ends. Two copies on one settings
// folder would otherwise fight over the same port and the same files.
// A plain Unix-domain socket watched by the Qt event loop: the guard runs on
// every start, and Qt's network module would cost each start its loading.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace nvx::gui {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& configDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another copy runs and has been asked to come to the front;
    // false when this one is the first (it then listens for later ones).
    bool handedToRunning();

    // Runs in the first copy when a later one starts.
    std::function<void()> onRaise;

    // The socket's file: in $XDG_RUNTIME_DIR, else in the temporary folder.
    const QString& path() const { return m_path; }

private:
    void acceptPeers();

    QString m_path;
    int m_listen = -1;
};

// Shows every visible top-level window of this program in front.
void raiseVisibleWindows();

}  // namespace nvx::gui
