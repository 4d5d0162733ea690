// Port table, receive buffers and transfer status of the serial library.
#include "platform/Serial.h"

#include <chrono>
#include <vector>

#include "platform/EventLoop.h"

namespace nvx::platform {

// ---------------------------------------------------------------- RxBuffer

bool RxBuffer::push(const char* data, size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t done = 0;
    while (done < n) {
        m_changed.wait(lock, [&] { return m_closed || m_bytes.size() < m_capacity; });
        if (m_closed) return false;
        while (done < n && m_bytes.size() < m_capacity) m_bytes.push_back(data[done++]);
        m_changed.notify_all();
    }
    return true;
}

size_t RxBuffer::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size();
}

int RxBuffer::get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bytes.empty()) return -1;
    const int c = static_cast<unsigned char>(m_bytes.front());
    m_bytes.pop_front();
    m_changed.notify_all();
    return c;
}

std::string RxBuffer::take(size_t max, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bytes.empty() && timeoutMs > 0)
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_closed || !m_bytes.empty(); });
    std::string out;
    while (!m_bytes.empty() && out.size() < max) {
        out.push_back(m_bytes.front());
        m_bytes.pop_front();
    }
    if (!out.empty()) m_changed.notify_all();
    return out;
}

bool RxBuffer::contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (text.empty()) return false;
    if (text.size() > m_bytes.size()) return false;
    for (size_t i = 0; i + text.size() <= m_bytes.size(); ++i) {
        size_t k = 0;
        while (k < text.size() && m_bytes[i + k] == text[k]) ++k;
        if (k == text.size()) return true;
    }
    return false;
}

void RxBuffer::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.clear();
    m_changed.notify_all();
}

void RxBuffer::markLost(const std::string& why) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lost = why.empty() ? "the device has gone" : why;
    m_changed.notify_all();
}

std::string RxBuffer::lost() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}

void RxBuffer::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

// ----------------------------------------------------------- SerialLibrary

SerialLibrary::SerialLibrary(PortBackend& backend, EventLoop& loop)
    : m_backend(backend), m_loop(loop) {}

SerialLibrary::~SerialLibrary() {
    std::map<int, std::unique_ptr<OpenPort>> ports;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ports.swap(m_ports);
    }
    for (auto& [n, p] : ports) {
        p->rx->close();
        p->device->close();
    }
}

SerialLibrary::OpenPort* SerialLibrary::find(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

const SerialLibrary::OpenPort* SerialLibrary::find(int port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ports.find(port);
    return it == m_ports.end() ? nullptr : it->second.get();
}

int SerialLibrary::ComOpen(const std::string& /*prefix*/, int port, int speedCode, int dataBits,
                           int parity, int stopBits, int inBufSize, int /*outBufSize*/) {
    auto fail = [&](int code, const std::string& why) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastOpenError[port] = why;
        return code;
    };
    if (port < 1 || port > 99)
        return fail(OpenCode::OutOfRange, "There is no serial port " + std::to_string(port) + ".");
    if (find(port)) return fail(OpenCode::AlreadyOpen, "The port is already open in this program.");

    LineSettings line;
    line.speed = speedCode == kSpeedCode128000   ? 128000
                 : speedCode == kSpeedCode256000 ? 256000
                                                 : speedCode;
    line.dataBits = dataBits;
    line.parity = parity;
    line.stopBits = stopBits;
    if (line.speed <= 0 || dataBits < 5 || dataBits > 8 || parity < 1 || parity > 5 ||
        stopBits < 1 || stopBits > 3)
        return fail(OpenCode::BadSettings, "The line settings are not valid.");

    auto entry = std::make_unique<OpenPort>();
    entry->line = line;
    entry->rx = std::make_unique<RxBuffer>(
        std::max<size_t>(static_cast<size_t>(std::max(inBufSize, 0)), 65536));
    OpenFailure why;
    entry->device = m_backend.open(port, line, *entry->rx, why);
    if (!entry->device) return fail(why.code, why.message);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastOpenError.erase(port);
    m_ports[port] = std::move(entry);
    return port;
}

int SerialLibrary::addBeforeClose(std::function<void(int port)> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeClose[m_nextHookId] = std::move(fn);
    return m_nextHookId++;
}

void SerialLibrary::removeBeforeClose(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeClose.erase(id);
}

void SerialLibrary::ComClose(int port) {
    if (!isOpen(port)) return;
    std::vector<std::function<void(int)>> hooks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, fn] : m_beforeClose) hooks.push_back(fn);
    }
    for (const auto& fn : hooks) fn(port);
    std::unique_ptr<OpenPort> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ports.find(port);
        if (it == m_ports.end()) return;
        entry = std::move(it->second);
        m_ports.erase(it);
    }
    entry->rx->close();
    entry->device->close();
}

void SerialLibrary::ComSetBackgroundTimeout(int port, int value) {
    if (auto* p = find(port)) p->backgroundTimeout = value;
}

void SerialLibrary::ComSetWriteTimeout(int port, int ms) {
    if (auto* p = find(port)) p->writeTimeoutMs = ms;
}

void SerialLibrary::ComSetFlow(int port, int flowCode) {
    if (auto* p = find(port)) {
        if (p->device->setFlow(flowCode)) p->line.flow = flowCode;
    }
}

void SerialLibrary::ComSleep(int /*port*/, int ms) { m_loop.sleep(ms); }

void SerialLibrary::Com_Flush(int port, int /*what*/) {
    if (auto* p = find(port)) {
        p->rx->clear();
        p->device->flush();
    }
}

void SerialLibrary::ComSetSecurity(int port, int on) {
    if (auto* p = find(port)) p->security = on != 0;
}

void SerialLibrary::ComSetCode(int port, const std::string& code) {
    if (auto* p = find(port)) p->securityCode = code;
}

int SerialLibrary::ComPuts(int port, const std::string& text) {
    auto* p = find(port);
    if (!p) return -1;
    return p->device->write(text, p->writeTimeoutMs) ? 1 : -1;
}

void SerialLibrary::ComPutc(int port, int ch) {
    if (auto* p = find(port))
        p->device->write(std::string(1, static_cast<char>(ch)), p->writeTimeoutMs);
}

int SerialLibrary::ComStatus(int port) {
    auto* p = find(port);
    return p ? static_cast<int>(p->rx->size()) : 0;
}

int SerialLibrary::ComGetc(int port) {
    auto* p = find(port);
    return p ? p->rx->get() : -1;
}

int SerialLibrary::ComPeekString(int port, const std::string& text, int32_t& out) {
    auto* p = find(port);
    out = 0;
    if (!p) return 0;
    if (p->rx->contains(text)) {
        out = 1;
        return 1;
    }
    return 0;
}

TransferStatus& SerialLibrary::transferStatus(int port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& slot = m_status[port];
    if (!slot) slot = std::make_unique<TransferStatus>();
    return *slot;
}

int32_t SerialLibrary::ComGetBytes(int port) { return transferStatus(port).bytes; }
int32_t SerialLibrary::ComGetTotal(int port) { return transferStatus(port).total; }
int32_t SerialLibrary::ComGetErrors(int port) { return transferStatus(port).errors; }
int32_t SerialLibrary::ComGetErrorNo(int port) { return transferStatus(port).errorNo; }
int32_t SerialLibrary::ComGetFileCompletionState(int port) {
    return transferStatus(port).completion;
}
void SerialLibrary::ComGetNameOnly(int port, std::string& buffer) {
    buffer = transferStatus(port).name();
}

bool SerialLibrary::isOpen(int port) const { return find(port) != nullptr; }

PortDevice* SerialLibrary::device(int port) {
    auto* p = find(port);
    return p ? p->device.get() : nullptr;
}

RxBuffer* SerialLibrary::receiveBuffer(int port) {
    auto* p = find(port);
    return p ? p->rx.get() : nullptr;
}

int SerialLibrary::writeTimeout(int port) const {
    auto* p = find(port);
    return p ? p->writeTimeoutMs : 5000;
}

const LineSettings* SerialLibrary::lineSettings(int port) const {
    auto* p = find(port);
    return p ? &p->line : nullptr;
}

std::string SerialLibrary::deviceLost(int port) const {
    auto* p = find(port);
    return p && p->rx ? p->rx->lost() : std::string();
}

std::string SerialLibrary::lastOpenError(int port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_lastOpenError.find(port);
    return it == m_lastOpenError.end() ? std::string() : it->second;
}

}  // namespace nvx::platform
