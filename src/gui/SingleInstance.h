// One nvx per user and settings folder: the first start listens on a local
// socket named after both; a second start finds it, asks the first to
// bring its window to the front, and ends. Two copies on one settings
// folder would otherwise fight over the same port and the same files.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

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

    const QString& name() const { return m_name; }

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};

// Shows every visible top-level window of this program in front.
void raiseVisibleWindows();

}  // namespace nvx::gui
