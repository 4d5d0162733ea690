// TCP connections on Winsock. The same contract as the POSIX sockets:
// non-blocking sockets, every wait bounded by WSAPoll.
#include "platform/NetSocket.h"

// winsock2.h first: the others build on it.
#include <winsock2.h>
// These build on winsock2.h.
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace nvx::platform {

namespace {

// Both entry points, connectTcp and listenTcp, call this before any other Winsock call, because
// even getaddrinfo fails until WSAStartup has run. The once_flag makes repeated calls cheap, and a
// second thread arriving during the first start waits for it to finish.
void startWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Takes the code as an argument so that callers can save WSAGetLastError first, before another
// socket call replaces it.
std::string ended(int e) {
    if (e == WSAECONNRESET || e == WSAECONNABORTED) return "the connection was reset";
    if (e == WSAETIMEDOUT) return "the far end stopped answering";
    if (e == WSAEHOSTUNREACH || e == WSAENETUNREACH) return "the far end cannot be reached";
    return "the connection failed (Winsock error " + std::to_string(e) + ")";
}

// Connected and accepted sockets both pass through here before a WinSocket wraps them. Its receive
// and send depend on the non-blocking mode set here: without it a full send buffer would hold the
// thread past its time-out.
void tune(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    // A far end that vanishes without a word is noticed within seconds.
    tcp_keepalive k{1, 1000, 1000};
    // WSAIoctl requires somewhere to put the byte count when no OVERLAPPED is given, though the
    // count itself is not used.
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &k, sizeof k, nullptr, 0, &returned, nullptr, nullptr);
}

// Owns the socket handle from construction on and closes it in the destructor.
class WinSocket final : public NetSocket {
public:
    explicit WinSocket(SOCKET s) : m_socket(s) {}
    ~WinSocket() override { closesocket(m_socket); }

    // A positive result is the number of bytes read, 0 means nothing came within the wait, and -1
    // means the connection has ended, with the reason in `why`.
    long receive(char* buf, size_t cap, int timeoutMs, std::string* why) override {
        WSAPOLLFD p{m_socket, POLLRDNORM, 0};
        // A negative time-out would make WSAPoll wait without limit, so it becomes 0, a mere look.
        if (WSAPoll(&p, 1, std::max(timeoutMs, 0)) <= 0) return 0;
        const int n = ::recv(m_socket, buf, static_cast<int>(std::min<size_t>(cap, 1 << 30)), 0);
        if (n > 0) return n;
        const int e = WSAGetLastError();
        if (n < 0 && e == WSAEWOULDBLOCK) return 0;
        if (why) *why = n == 0 ? "the far end closed the connection" : ended(e);
        return -1;
    }

    // Sends until all is taken, the time runs out or the connection fails. The result can be less
    // than `n`, and is 0 when the time ran out before any byte was taken, so the caller must go on
    // from the returned count.
    long send(const char* bytes, size_t n, int timeoutMs, std::string* why) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t done = 0;
        while (done < n) {
            const int w = ::send(m_socket, bytes + done,
                                 static_cast<int>(std::min<size_t>(n - done, 1 << 30)), 0);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            const int e = WSAGetLastError();
            if (e != WSAEWOULDBLOCK) {
                if (why) *why = ended(e);
                // Bytes already taken are reported even though the connection failed: if 60 of 100
                // went out before a reset, the result is 60 with `why` set, and -1 comes only when
                // none went.
                return done > 0 ? static_cast<long>(done) : -1;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            // The deadline is looked at only after a send would block, so a time-out of 0 still
            // gets one attempt.
            if (left <= 0) break;
            WSAPOLLFD p{m_socket, POLLWRNORM, 0};
            // The poll's result is not needed: the next send either makes progress, reports the
            // error or leads back to the deadline check.
            WSAPoll(&p, 1, static_cast<int>(left));
        }
        return static_cast<long>(done);
    }

    // Ends both directions but keeps the handle open; the destructor closes it.
    void shutdown() override { ::shutdown(m_socket, SD_BOTH); }

private:
    SOCKET m_socket;
};

class WinListener final : public NetListener {
public:
    WinListener(SOCKET s, int port) : m_socket(s), m_port(port) {}
    ~WinListener() override { closesocket(m_socket); }
    // Null stands for a wait that ran out as well as for a failed accept.
    std::unique_ptr<NetSocket> accept(int timeoutMs) override {
        WSAPOLLFD p{m_socket, POLLRDNORM, 0};
        if (WSAPoll(&p, 1, std::max(timeoutMs, 0)) <= 0) return nullptr;
        const SOCKET s = ::accept(m_socket, nullptr, nullptr);
        if (s == INVALID_SOCKET) return nullptr;
        tune(s);
        return std::make_unique<WinSocket>(s);
    }
    int port() const override { return m_port; }

private:
    SOCKET m_socket;
    int m_port;
};

// Frees the lookup's list on every way out of the functions below, which walk its entries by
// pointer until they return.
struct Addresses {
    addrinfo* list = nullptr;
    ~Addresses() {
        if (list) freeaddrinfo(list);
    }
};

}  // namespace

std::unique_ptr<NetSocket> connectTcp(const std::string& host, int port, int timeoutMs,
                                      std::string* error) {
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    Addresses found;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found.list) != 0) {
        if (error) *error = "cannot find the host " + host;
        return nullptr;
    }
    std::string last = "no address";
    // One deadline covers all addresses together, so a silent first address can use up the time of
    // the later ones. The name lookup has already happened and is not counted.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (addrinfo* a = found.list; a; a = a->ai_next) {
        SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        u_long nonBlocking = 1;
        // Set before connect, so that connect returns at once with WSAEWOULDBLOCK and the wait
        // below can be bounded.
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int e = 0;
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            e = WSAGetLastError();
            if (e == WSAEWOULDBLOCK) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count();
                WSAPOLLFD p{s, POLLWRNORM, 0};
                if (left > 0 && WSAPoll(&p, 1, static_cast<int>(left)) > 0) {
                    int len = sizeof e;
                    // A poll that reports something says only that the attempt is over, not how it
                    // ended. SO_ERROR replaces the WSAEWOULDBLOCK in `e` with the outcome, 0 when
                    // connected.
                    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len);
                } else {
                    e = WSAETIMEDOUT;
                }
            }
        }
        if (e == 0) {
            tune(s);
            return std::make_unique<WinSocket>(s);
        }
        closesocket(s);
        // Each failed address overwrites the text, so the caller reads about the last one tried.
        last = e == WSAETIMEDOUT ? "no answer within " + std::to_string(timeoutMs / 1000) + " s"
               : e == WSAECONNREFUSED
                   ? "the connection was refused (is the server running, and is this its port?)"
                   : ended(e);
    }
    if (error) *error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + last;
    return nullptr;
}

// An empty host listens on the loopback address only. Of the addresses found, just the first is
// used.
std::unique_ptr<NetListener> listenTcp(const std::string& host, int port, std::string* error) {
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    Addresses found;
    const std::string h = host.empty() ? "127.0.0.1" : host;
    if (getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &found.list) != 0 ||
        !found.list) {
        if (error) *error = "cannot listen on " + h;
        return nullptr;
    }
    const addrinfo* a = found.list;
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET || ::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 ||
        ::listen(s, 4) != 0) {
        // Read before closesocket, which could change the last error.
        const int e = WSAGetLastError();
        if (s != INVALID_SOCKET) closesocket(s);
        if (error)
            *error = "cannot listen on " + h + ":" + std::to_string(port) + " (Winsock error " +
                     std::to_string(e) + ")";
        return nullptr;
    }
    sockaddr_storage bound{};
    int len = sizeof bound;
    // Asks for the port really bound: with port 0 the system picks one, and the listener's port()
    // must report that one.
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    const int actual = bound.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                           : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return std::make_unique<WinListener>(s, actual);
}

}  // namespace nvx::platform
