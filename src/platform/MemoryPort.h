// In-memory serial lines for tests and in-process simulation.
//
// Each port number can carry a peer: a function that receives whatever the
// program writes. The peer answers by calling deliver(), which puts bytes
// into the program's receive buffer. Timing is the peer's business (on the
// virtual clock it schedules its answers with VirtualEventLoop::callAfter).
// Faults can be injected: an open that fails with a given code, writes that
// fail.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/Serial.h"

namespace nvx::platform {

class MemoryPortBackend : public PortBackend {
public:
    using Peer = std::function<void(const std::string& bytesFromProgram)>;

    PortResult open(int port, const LineSettings& line, RxBuffer& rx,
                    std::unique_ptr<PortDevice>& device) override;
    std::string describe(int port) const override { return "memory:" + std::to_string(port); }

    // Attach a peer to a port (before or after it is opened).
    void attach(int port, Peer peer);
    // Called when the program closes the port (a modem sees DTR drop).
    void onClosed(int port, std::function<void()> fn) { m_onClosed[port] = std::move(fn); }
    // Bytes from the peer to the program. Dropped when the port is closed.
    void deliver(int port, const std::string& bytes);

    // Faults.
    void failOpen(int port, int code) { m_failOpen[port] = code; }
    void clearFailOpen(int port) { m_failOpen.erase(port); }
    void failWrites(int port, int count) { m_failWrites[port] = count; }
    // The device of an open port goes away, as an unplugged adapter does:
    // its writes fail from then on.
    void loseDevice(int port, const std::string& why);

    // What the program wrote to a port, in order (for assertions).
    const std::string& written(int port) { return m_written[port]; }
    void clearWritten(int port) { m_written[port].clear(); }
    bool isOpen(int port) const { return m_open.count(port) > 0; }
    const LineSettings* settings(int port) const;
    int openCount(int port) const;
    int flowOf(int port) const;

private:
    friend class MemoryDevice;
    bool onWrite(int port, const std::string& bytes);
    void onClose(int port);

    std::map<int, Peer> m_peers;
    std::map<int, std::function<void()>> m_onClosed;
    std::map<int, RxBuffer*> m_open;
    std::map<int, LineSettings> m_settings;
    std::map<int, int> m_openCount;
    std::map<int, int> m_failOpen;
    std::map<int, int> m_failWrites;
    std::map<int, std::string> m_written;
};

}  // namespace nvx::platform
