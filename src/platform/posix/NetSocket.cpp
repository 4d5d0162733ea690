// TCP connections on BSD sockets.
#include "platform/NetSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace nvx::platform {

namespace {

// Words an errno for the user; codes without a phrase of their own fall back to the system's text.
std::string ended(int e) {
    if (e == ECONNRESET) return "the connection was reset";
    if (e == EPIPE) return "the connection was closed";
    if (e == ETIMEDOUT) return "the far end stopped answering";
    if (e == EHOSTUNREACH || e == ENETUNREACH) return "the far end cannot be reached";
    return std::string("the connection failed: ") + std::strerror(e);
}

// Applied to connected and accepted sockets alike. Results are ignored, as the connection works
// without these options. TCP_NODELAY sends small writes at once instead of holding them back to be
// merged.
void tune(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    // A far end that vanishes without a word (a cable pulled, a host
    // switched off) is noticed after about three seconds of silence.
    const int idle = 1, interval = 1, count = 2;
    // One second idle plus two unanswered probes a second apart makes the three seconds.
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
#ifdef TCP_USER_TIMEOUT
    // In milliseconds, matching the three seconds above. Keepalive covers a silent connection,
    // this one covers data already sent and still waiting for its acknowledgement.
    const unsigned userTimeout = 3000;  // data not acknowledged for this long
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
#endif
}

class PosixSocket final : public NetSocket {
public:
    explicit PosixSocket(int fd) : m_fd(fd) {}
    ~PosixSocket() override { ::close(m_fd); }

    // Unlike recv, 0 means nothing has arrived yet, and the caller may try again. The end of the
    // connection is -1, with the reason in why.
    long receive(char* buf, size_t cap, int timeoutMs, std::string* why) override {
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, std::max(timeoutMs, 0));
        if (r < 0 && errno == EINTR) return 0;
        if (r <= 0) return 0;
        // An accepted socket is in blocking mode, so MSG_DONTWAIT keeps this from hanging if
        // poll's readiness turns out to be false.
        const ssize_t n = ::recv(m_fd, buf, cap, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        if (why) *why = n == 0 ? "the far end closed the connection" : ended(errno);
        return -1;
    }

    // Returns the bytes handed to the system, fewer than n when time runs out. An error gives -1
    // only if nothing went out: with 600 of 1000 bytes sent before a reset, it returns 600 and
    // still fills why.
    long send(const char* bytes, size_t n, int timeoutMs, std::string* why) override {
        // One deadline for the whole call, so repeated waits cannot add up beyond timeoutMs. Even
        // a timeout of 0 gets one attempt, as the clock is checked after sending.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t done = 0;
        while (done < n) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE
            // would by default end the program.
            const ssize_t w = ::send(m_fd, bytes + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                if (why) *why = ended(errno);
                return done > 0 ? static_cast<long>(done) : -1;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{m_fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(left));
        }
        return static_cast<long>(done);
    }

    // Wakes a thread waiting in receive, but leaves the descriptor open until the destructor, so
    // its number cannot be reused under that thread.
    void shutdown() override { ::shutdown(m_fd, SHUT_RDWR); }

private:
    int m_fd;
};

class PosixListener final : public NetListener {
public:
    PosixListener(int fd, int port) : m_fd(fd), m_port(port) {}
    ~PosixListener() override { ::close(m_fd); }
    // Null covers both a timeout and a failed accept; the listener stays usable for another call.
    std::unique_ptr<NetSocket> accept(int timeoutMs) override {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, std::max(timeoutMs, 0)) <= 0) return nullptr;
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return nullptr;
        tune(fd);
        return std::make_unique<PosixSocket>(fd);
    }
    int port() const override { return m_port; }

private:
    int m_fd;
    int m_port;
};

// Frees the lookup result on every way out of the functions below.
struct Addresses {
    addrinfo* list = nullptr;
    ~Addresses() {
        if (list) freeaddrinfo(list);
    }
};

}  // namespace

// Tries the host's addresses in order until one connects. If none does, the message gives the
// reason of the last one tried.
std::unique_ptr<NetSocket> connectTcp(const std::string& host, int port, int timeoutMs,
                                      std::string* error) {
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    Addresses found;
    const int g = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found.list);
    if (g != 0) {
        if (error) *error = "cannot find the host " + host + ": " + gai_strerror(g);
        return nullptr;
    }
    std::string last = "no address";
    // Shared by all the addresses, so a silent first one can use up the time of the rest. The name
    // lookup above comes before the clock starts and is not limited by it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (addrinfo* a = found.list; a; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect normally reports EINPROGRESS. The socket turns writable when the
        // attempt has ended, well or badly, and SO_ERROR then tells which.
        if (r != 0 && errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd, POLLOUT, 0};
            if (left > 0 && poll(&p, 1, static_cast<int>(left)) > 0) {
                int e = 0;
                socklen_t len = sizeof e;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
                r = e == 0 ? 0 : -1;
                // Puts the result where the shared failure path below looks for it, as if connect
                // itself had failed.
                errno = e;
            } else {
                errno = ETIMEDOUT;
            }
        }
        if (r == 0) {
            tune(fd);
            return std::make_unique<PosixSocket>(fd);
        }
        // Read before close, which may overwrite it.
        const int e = errno;
        ::close(fd);
        last = e == ETIMEDOUT      ? "no answer within " + std::to_string(timeoutMs / 1000) + " s"
               : e == ECONNREFUSED ? "the connection was refused (is the server running, and "
                                     "is this its port?)"
                                   : std::strerror(e);
    }
    if (error) *error = "cannot connect to " + where + ": " + last;
    return nullptr;
}

// Binds only the first address the lookup returns. Port 0 lets the system choose a free one, which
// the listener's port() then reports.
std::unique_ptr<NetListener> listenTcp(const std::string& host, int port, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    Addresses found;
    // Without a host, only programs on this machine can connect.
    const std::string h = host.empty() ? "127.0.0.1" : host;
    const int g = getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &found.list);
    if (g != 0 || !found.list) {
        if (error) *error = "cannot listen on " + h + ": " + gai_strerror(g);
        return nullptr;
    }
    const addrinfo* a = found.list;
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    const int on = 1;
    // Allows a restart to bind the port while old connections on it are still in TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        if (error)
            *error = "cannot listen on " + h + ":" + std::to_string(port) + ": " + std::strerror(e);
        return nullptr;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Asks for the port really bound, as it differs from the requested one when that was 0. The
    // field sits in a different struct for each address family, in network byte order.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    const int actual = bound.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                           : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return std::make_unique<PosixListener>(fd, actual);
}

}  // namespace nvx::platform
