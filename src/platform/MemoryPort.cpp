#include "platform/MemoryPort.h"

namespace nvx::platform {

class MemoryDevice : public PortDevice {
public:
    MemoryDevice(MemoryPortBackend& backend, int port) : m_backend(backend), m_port(port) {}
    ~MemoryDevice() override { close(); }
    bool write(const std::string& bytes, int) override {
        return !m_closed && m_backend.onWrite(m_port, bytes);
    }
    bool setFlow(int flowCode) override {
        m_backend.m_settings[m_port].flow = flowCode;
        return true;
    }
    void close() override {
        if (m_closed) return;
        m_closed = true;
        m_backend.onClose(m_port);
    }

private:
    MemoryPortBackend& m_backend;
    int m_port;
    bool m_closed = false;
};

std::unique_ptr<PortDevice> MemoryPortBackend::open(int port, const LineSettings& line,
                                                    RxBuffer& rx, OpenFailure& why) {
    auto f = m_failOpen.find(port);
    if (f != m_failOpen.end()) {
        why.code = f->second;
        why.message = "Simulated open failure on " + describe(port) + ".";
        return nullptr;
    }
    if (m_open.count(port)) {
        why.code = OpenCode::Busy;
        why.message = describe(port) + " is busy.";
        return nullptr;
    }
    m_open[port] = &rx;
    m_settings[port] = line;
    ++m_openCount[port];
    return std::make_unique<MemoryDevice>(*this, port);
}

void MemoryPortBackend::attach(int port, Peer peer) { m_peers[port] = std::move(peer); }

void MemoryPortBackend::deliver(int port, const std::string& bytes) {
    auto it = m_open.find(port);
    if (it == m_open.end() || bytes.empty()) return;
    it->second->push(bytes.data(), bytes.size());
}

bool MemoryPortBackend::onWrite(int port, const std::string& bytes) {
    auto f = m_failWrites.find(port);
    if (f != m_failWrites.end() && f->second > 0) {
        --f->second;
        return false;
    }
    m_written[port] += bytes;
    auto p = m_peers.find(port);
    if (p != m_peers.end() && p->second) p->second(bytes);
    return true;
}

void MemoryPortBackend::onClose(int port) {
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
