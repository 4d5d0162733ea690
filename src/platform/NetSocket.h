// TCP connections for the network ports: the system's sockets behind a
// small interface (platform/posix/NetSocket.cpp on BSD sockets,
// platform/win/NetSocket.cpp on Winsock). Every call is bounded by a
// time-out; nothing blocks for good.
#pragma once

#include <memory>
#include <string>

namespace nvx::platform {

class NetSocket {
public:
    virtual ~NetSocket() = default;
    // Waits up to timeoutMs for bytes and takes up to `cap` of them: the
    // count, 0 when none came, -1 when the connection has ended (`why`
    // says how: closed by the far end, reset, unreachable).
    virtual long receive(char* buf, size_t cap, int timeoutMs, std::string* why) = 0;
    // Sends what the connection takes within timeoutMs (0: what it takes
    // at once): the count, or -1 when the connection has ended.
    virtual long send(const char* bytes, size_t n, int timeoutMs, std::string* why) = 0;
    // Ends the connection both ways; a receive waiting in another thread
    // returns.
    virtual void shutdown() = 0;
};

// Connects to host:port within timeoutMs, with Nagle's delay off and
// keep-alive probes that notice a far end gone silent within seconds. Null
// with the cause in `error`.
std::unique_ptr<NetSocket> connectTcp(const std::string& host, int port, int timeoutMs,
                                      std::string* error);

class NetListener {
public:
    virtual ~NetListener() = default;
    // The next connection within timeoutMs; null when none came.
    virtual std::unique_ptr<NetSocket> accept(int timeoutMs) = 0;
    // The port it listens on (the one the system chose for port 0).
    virtual int port() const = 0;
};

// Listens on host:port (host "" or "127.0.0.1" for this machine only).
std::unique_ptr<NetListener> listenTcp(const std::string& host, int port, std::string* error);

}  // namespace nvx::platform
