// The one-copy guard on POSIX: a Unix-domain socket that a thread of the
// guard's own listens on.
#include "platform/InstanceGuard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/HostPath.h"

namespace nvx::platform {

std::string instanceGuardKeyHash(const std::string& key);

// Shared by the owner and the listening thread. A listen of -1 means this copy holds no guard;
// raised is read and written under mutex.
struct InstanceGuard::State {
    int listen = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
};

namespace {

bool addressOf(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed address still ends in a null
    // byte.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

}  // namespace

InstanceGuard::InstanceGuard(const std::string& program, const std::string& key)
    : m_state(std::make_unique<State>()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing; a failed temp
    // lookup gives an empty path, replaced by /tmp below.
    const std::string dir =
        runtime && *runtime && std::filesystem::is_directory(fsPath(runtime), ec)
            ? std::string(runtime)
            : utf8Path(std::filesystem::temp_directory_path(ec));
    // The user id keeps users who share a temp folder apart: program app and user 1000 give a name
    // starting app-1000-, then the key's hash.
    m_name = (dir.empty() ? std::string("/tmp") : dir) + "/" + program + "-" +
             std::to_string(::getuid()) + "-" + instanceGuardKeyHash(key);
}

InstanceGuard::~InstanceGuard() {
    State& s = *m_state;
    if (s.thread.joinable()) {
        // The byte ends the thread's endless poll, and raised ends its wait for the window, so
        // join need not sit out that wait.
        char c = 0;
        (void)!::write(s.wake[1], &c, 1);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.raised = true;
        }
        s.changed.notify_all();
        s.thread.join();
    }
    for (int fd : s.wake)
        if (fd >= 0) ::close(fd);
    if (s.listen >= 0) {
        ::close(s.listen);
        ::unlink(m_name.c_str());
    }
}

// True means a running copy was reached; false means this process carries on, with or without a
// guard. onRaise runs on the guard's own thread, and raised() must follow once the window is up.
bool InstanceGuard::handedToRunning(std::function<void()> onRaise) {
    State& s = *m_state;
    sockaddr_un addr{};
    if (!addressOf(m_name, addr)) return false;  // no guard, but the program still runs
    const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
    const int ask = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ask < 0) return false;
    if (::connect(ask, sa, sizeof addr) == 0) {
        static const char kRaise[] = "raise\n";
        ::send(ask, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL);
        // The first copy answers once it has acted, so a second start
        // returns only when the window is in front.
        pollfd answer{ask, POLLIN, 0};
        // Waits at most two seconds and ignores the reply's content: the connection alone proved
        // that a copy is running.
        if (::poll(&answer, 1, 2000) > 0) {
            char reply[8];
            (void)::recv(ask, reply, sizeof reply, 0);
        }
        ::close(ask);
        return true;
    }
    // Saved at once, because close may overwrite errno.
    const int why = errno;
    ::close(ask);
    // Nobody answers: a socket file left by a copy that crashed is stale.
    if (why == ECONNREFUSED) ::unlink(addr.sun_path);
    s.listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listen < 0) return false;
    const mode_t mask = ::umask(0077);  // only this user may connect
    // bind creates the socket file and fails if the path exists, which is why a stale one is
    // removed first.
    const bool listening = ::bind(s.listen, sa, sizeof addr) == 0 && ::listen(s.listen, 4) == 0;
    ::umask(mask);
    if (!listening || ::pipe2(s.wake, O_CLOEXEC) != 0) {
        ::close(s.listen);
        // Back to -1 so the destructor does not close the descriptor again.
        s.listen = -1;
        return false;
    }
    s.thread = std::thread([this, onRaise = std::move(onRaise)] {
        State& st = *m_state;
        for (;;) {
            pollfd p[2] = {{st.listen, POLLIN, 0}, {st.wake[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            const int peer = ::accept4(st.listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            std::string received;
            pollfd in{peer, POLLIN, 0};
            // A stream may deliver the request in pieces, such as "rai" and then "se\n", so
            // collect until a newline, 64 bytes or a second of silence.
            while (received.find('\n') == std::string::npos && received.size() < 64 &&
                   ::poll(&in, 1, 1000) > 0) {
                char chunk[64];
                const ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                received.append(chunk, static_cast<size_t>(got));
            }
            if (received.find("raise") != std::string::npos) {
                {
                    std::lock_guard<std::mutex> lock(st.mutex);
                    // Cleared before onRaise, since raised() may be called from inside it;
                    // clearing afterwards would lose that signal.
                    st.raised = false;
                }
                if (onRaise) onRaise();
                std::unique_lock<std::mutex> lock(st.mutex);
                // Gives up after two seconds and answers anyway, so a window that never reports
                // cannot block later requests.
                st.changed.wait_for(lock, std::chrono::seconds(2), [&st] { return st.raised; });
                lock.unlock();
                ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
            }
            ::close(peer);
        }
    });
    return false;
}

// Setting the flag under the mutex keeps the waiting thread from missing it between its check and
// its sleep.
void InstanceGuard::raised() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->raised = true;
    }
    m_state->changed.notify_all();
}

}  // namespace nvx::platform
