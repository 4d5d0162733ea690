/*
 * Keeps serial lines in maps keyed by port number. open() notes the caller's receive buffer and
 * hands out a device whose writes go through onWrite() to the port's peer, on the writing thread.
 * The peer's answers come back through deliver(), straight into that buffer. The device holds a
 * reference to the backend, so the backend must outlive it.
 */
#include "platform/MemoryPort.h"

#include <cerrno>

namespace nvx::platform {

class MemoryDevice : public PortDevice {
public:
    MemoryDevice(MemoryPortBackend& backend, int port) : m_backend(backend), m_port(port) {}
    ~MemoryDevice() override { close(); }
    PortResult write(const std::string& bytes, int) override {
        if (m_closed)
            return PortResult::failure(PortError::NotOpen,
                                       m_backend.describe(m_port) + " is closed.");
        if (!m_backend.onWrite(m_port, bytes))
            return PortResult::failure(
                PortError::Failed, "Simulated write failure on " + m_backend.describe(m_port) + ".",
                EIO);
        return PortResult::success();
    }
    PortResult setFlow(int flowCode) override {
        // flowOf() reads this back, even after the port is closed, because onClose() leaves the
        // settings in place.
        m_backend.m_settings[m_port].flow = flowCode;
        return PortResult::success();
    }
    void close() override {
        // The destructor calls close() again after an explicit close; the flag keeps the port's
        // close hook from running twice.
        if (m_closed) return;
        m_closed = true;
        m_backend.onClose(m_port);
    }

private:
    MemoryPortBackend& m_backend;
    int m_port;
    bool m_closed = false;
};

PortResult MemoryPortBackend::open(int port, const LineSettings& line, RxBuffer& rx,
                                   std::unique_ptr<PortDevice>& device) {
    // An injected failure is decided before the busy check and changes neither the settings nor
    // the open count.
    auto f = m_failOpen.find(port);
    if (f != m_failOpen.end())
        return PortResult::failure(openError(f->second),
                                   "Simulated open failure on " + describe(port) + ".");
    if (m_open.count(port))
        return PortResult::failure(PortError::Busy, describe(port) + " is busy.", EBUSY);
    m_open[port] = &rx;
    m_settings[port] = line;
    ++m_openCount[port];
    device = std::make_unique<MemoryDevice>(*this, port);
    return PortResult::success();
}

void MemoryPortBackend::attach(int port, Peer peer) { m_peers[port] = std::move(peer); }

void MemoryPortBackend::deliver(int port, const std::string& bytes) {
    auto it = m_open.find(port);
    if (it == m_open.end() || bytes.empty()) return;
    it->second->push(bytes.data(), bytes.size());
}

bool MemoryPortBackend::onWrite(int port, const std::string& bytes) {
    // A device that went away takes no more bytes, as a real one fails its
    // writes.
    if (auto open = m_open.find(port); open != m_open.end() && !open->second->lost().empty())
        return false;
    auto f = m_failWrites.find(port);
    if (f != m_failWrites.end() && f->second > 0) {
        // With a count of 2 the next two writes fail and the third goes through. A refused write
        // reaches neither written() nor the peer.
        --f->second;
        return false;
    }
    m_written[port] += bytes;
    auto p = m_peers.find(port);
    // The bytes are recorded first, so the peer already finds them in written(). It may call
    // deliver() before this write returns.
    if (p != m_peers.end() && p->second) p->second(bytes);
    return true;
}

void MemoryPortBackend::onClose(int port) {
    // The port is unmarked before the hook runs, so the hook sees it closed and whatever it
    // delivers is dropped.
    m_open.erase(port);
    auto it = m_onClosed.find(port);
    if (it != m_onClosed.end() && it->second) it->second();
}

const LineSettings* MemoryPortBackend::settings(int port) const {
    auto it = m_settings.find(port);
    return it == m_settings.end() ? nullptr : &it->second;
}

int MemoryPortBackend::openCount(int port) const {
    auto it = m_openCount.find(port);
    return it == m_openCount.end() ? 0 : it->second;
}

int MemoryPortBackend::flowOf(int port) const {
    auto it = m_settings.find(port);
    return it == m_settings.end() ? -1 : it->second.flow;
}

void MemoryPortBackend::loseDevice(int port, const std::string& why) {
    auto it = m_open.find(port);
    if (it != m_open.end()) it->second->markLost(why);
}

}  // namespace nvx::platform
