#include "gui/SingleInstance.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QWidget>
#include <cstring>
#include <memory>

namespace nvx::gui {

namespace {

bool addressOf(const QString& path, sockaddr_un& addr) {
    const QByteArray name = QFile::encodeName(path);
    addr = {};
    addr.sun_family = AF_UNIX;
    if (static_cast<size_t>(name.size()) >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
    return true;
}

}  // namespace

SingleInstance::SingleInstance(const QString& configDir, QObject* parent) : QObject(parent) {
    const QByteArray folder =
        QCryptographicHash::hash(configDir.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString name =
        QString("nvx-%1-%2").arg(::getuid()).arg(QString::fromLatin1(folder.left(16)));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString dir =
        !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    m_path = dir + "/" + name;
}

SingleInstance::~SingleInstance() {
    if (m_listen < 0) return;
    ::close(m_listen);
    ::unlink(QFile::encodeName(m_path).constData());
}

bool SingleInstance::handedToRunning() {
    sockaddr_un addr{};
    if (!addressOf(m_path, addr)) return false;  // no guard, but the program still runs
    const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
    const int ask = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ask < 0) return false;
    if (::connect(ask, sa, sizeof addr) == 0) {
        static const char kRaise[] = "raise\n";
        ::send(ask, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL);
        // The first copy answers once it has acted, so a second start
        // returns only when the window is in front.
        pollfd answer{ask, POLLIN, 0};
        if (::poll(&answer, 1, 2000) > 0) {
            char reply[8];
            (void)::recv(ask, reply, sizeof reply, 0);
        }
        ::close(ask);
        return true;
    }
    const int why = errno;
    ::close(ask);
    // Nobody answers: a socket file left by a copy that crashed is stale.
    if (why == ECONNREFUSED) ::unlink(addr.sun_path);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0) return false;
    const mode_t mask = ::umask(0077);  // only this user may connect
    const bool listening = ::bind(m_listen, sa, sizeof addr) == 0 && ::listen(m_listen, 4) == 0;
    ::umask(mask);
    if (!listening) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    auto* incoming = new QSocketNotifier(m_listen, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, [this] { acceptPeers(); });
    return false;
}

void SingleInstance::acceptPeers() {
    while (true) {
        const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) return;
        auto* readable = new QSocketNotifier(peer, QSocketNotifier::Read, this);
        auto received = std::make_shared<QByteArray>();
        connect(readable, &QSocketNotifier::activated, this, [this, readable, peer, received] {
            char chunk[64];
            const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (got > 0) {
                received->append(chunk, static_cast<int>(got));
                if (!received->contains('\n') && received->size() < 64) return;
            }
            if (received->contains("raise")) {
                if (onRaise) onRaise();
                ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
            }
            readable->setEnabled(false);
            readable->deleteLater();
            ::close(peer);
        });
    }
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
