#include "gui/SingleInstance.h"

#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace nvx::gui {

SingleInstance::SingleInstance(const QString& configDir, QObject* parent) : QObject(parent) {
    const QByteArray folder =
        QCryptographicHash::hash(configDir.toUtf8(), QCryptographicHash::Sha256).toHex();
    m_name = QString("nvx-%1-%2").arg(::getuid()).arg(QString::fromLatin1(folder.left(16)));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::handedToRunning() {
    {
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (socket.waitForConnected(1000)) {
            socket.write("raise\n");
            socket.waitForBytesWritten(1000);
            // The first copy answers once it has acted, so a second start
            // returns only when the window is in front.
            socket.waitForReadyRead(2000);
            return true;
        }
    }
    // Nobody answers: a socket file left by a copy that crashed is stale.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) return false;  // no guard, but the program still runs
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->readAll().contains("raise")) return;
                if (onRaise) onRaise();
                peer->write("ok\n");
                peer->flush();
            });
        }
    });
    return false;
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
