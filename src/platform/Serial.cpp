// Port table, receive buffers and transfer status of the serial library.
#include "platform/Serial.h"

#include <chrono>
#include <vector>

#include "platform/EventLoop.h"

namespace nvx::platform {

// ---------------------------------------------------------------- RxBuffer

bool RxBuffer::push(const char* data, size_t n) {
    // Pushers waiting for room and takers waiting for bytes share the one condition variable
    // m_changed, which is why the code in this class wakes with notify_all: a single wake-up could
    // reach a waiter of the wrong kind and be lost.
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t done = 0;
    while (done < n) {
        // The bytes go in by chunks as room appears. With a capacity of 65536 and an empty buffer,
        // a push of 70000 bytes stores 65536, waits here until a reader makes room, then stores
        // the other 4464. The wait gives up the lock, so readers can get in.
        m_changed.wait(lock, [&] { return m_closed || m_bytes.size() < m_capacity; });
        // A close in the middle of a push gives false although earlier chunks may already be in
        // the buffer; they stay readable.
        if (m_closed) return false;
        while (done < n && m_bytes.size() < m_capacity) m_bytes.push_back(data[done++]);
        // Notified inside the loop, because a reader must learn of this chunk before the next pass
        // can wait for the room that reader makes.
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
    // Through unsigned char, so that a received byte 0xFF comes out as 255 and can't be mistaken
    // for the -1 of an empty buffer where char is signed.
    const int c = static_cast<unsigned char>(m_bytes.front());
    m_bytes.pop_front();
    m_changed.notify_all();
    return c;
}

// Waits for the first byte only, not for `max` of them: whatever is there when the wait ends is
// returned, perhaps nothing. A zero or negative time-out doesn't wait at all. Bytes left in a
// closed buffer can still be taken.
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

// Plain search at every start position, under the lock, that consumes nothing. A text still
// arriving isn't found until its last byte is in; an empty text is never found.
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
    // Emptying the buffer makes room, so a push blocked on a full one has to be woken.
    m_changed.notify_all();
}

void RxBuffer::markLost(const std::string& why) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // lost() signals a lost device by being non-empty, so an empty reason must be replaced by some
    // text. Bytes already received stay in the buffer for reading.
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
        // The ports are swapped out under the lock and closed after it is released, so a device's
        // close() never runs with m_mutex held. The hooks of addBeforeClose are not called on this
        // path.
        ports.swap(m_ports);
    }
    for (auto& [n, p] : ports) {
        // The buffer closes before the device: this releases a filler blocked in push(), which a
        // device that waits for its filler to end would otherwise wait for in vain.
        p->rx->close();
        p->device->close();
    }
}

// The lock covers only the lookup. The pointer stays good after it, and while other ports are
// opened or closed, until this port itself is closed or the library is destroyed.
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

PortResult SerialLibrary::open(int port, int speedCode, int dataBits, int parity, int stopBits,
                               int inBufSize) {
    if (port < 1 || port > 99)
        return PortResult::failure(PortError::OutOfRange,
                                   "There is no serial port " + std::to_string(port) + ".");
    if (find(port))
        return PortResult::failure(PortError::AlreadyOpen,
                                   "The port is already open in this program.");

    LineSettings line;
    // Decoded before the range check below, since both special codes are negative: -221 becomes
    // 128000 and passes, 9600 stays 9600, and any other negative code is refused there.
    line.speed = speedCode == kSpeedCode128000   ? 128000
                 : speedCode == kSpeedCode256000 ? 256000
                                                 : speedCode;
    line.dataBits = dataBits;
    line.parity = parity;
    line.stopBits = stopBits;
    if (line.speed <= 0 || dataBits < 5 || dataBits > 8 || parity < 1 || parity > 5 ||
        stopBits < 1 || stopBits > 3)
        return PortResult::failure(PortError::BadSettings, "The line settings are not valid.");

    auto entry = std::make_unique<OpenPort>();
    entry->line = line;
    // The requested size can only raise the capacity above 64 KiB: 4096 gives 65536, 100000 gives
    // 100000. A negative size is made 0 before the cast, which would otherwise turn it into an
    // enormous capacity.
    entry->rx = std::make_unique<RxBuffer>(
        std::max<size_t>(static_cast<size_t>(std::max(inBufSize, 0)), 65536));
    // The buffer must exist before this call, as the backend is handed a reference to it. It lives
    // on the heap, so that reference still holds once the entry has moved into m_ports. On failure
    // the entry is simply dropped and the port stays unopened.
    PortResult opened = m_backend.open(port, line, *entry->rx, entry->device);
    if (!opened) return opened;
    // Other methods use the device of an entry in m_ports without a null check, so an entry
    // without one must not get in.
    if (!entry->device) return PortResult::failure(PortError::Failed, "The port gave no device.");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ports[port] = std::move(entry);
    return PortResult::success();
}

int SerialLibrary::ComOpen(const std::string& /*prefix*/, int port, int speedCode, int dataBits,
                           int parity, int stopBits, int inBufSize, int /*outBufSize*/) {
    const PortResult r = open(port, speedCode, dataBits, parity, stopBits, inBufSize);
    // Port numbers are 1 to 99 and the failure codes are negative, so the two can't be confused.
    return r ? port : openCode(r);
}

// NotOpen, TimedOut and Failed have no code of their own and all become OtherFailure.
int openCode(const PortResult& failed) {
    switch (failed.error) {
        case PortError::None:
            return 0;
        case PortError::OutOfRange:
            return OpenCode::OutOfRange;
        case PortError::AlreadyOpen:
            return OpenCode::AlreadyOpen;
        case PortError::NoSuchDevice:
            return OpenCode::NoSuchDevice;
        case PortError::PermissionDenied:
            return OpenCode::PermissionDenied;
        case PortError::Busy:
            return OpenCode::Busy;
        case PortError::BadSettings:
            return OpenCode::BadSettings;
        default:
            return OpenCode::OtherFailure;
    }
}

// Reverses openCode() for the six failures with their own code. Everything else, OtherFailure and
// 0 included, becomes Failed, so the trip through a code turns TimedOut into Failed.
PortError openError(int code) {
    switch (code) {
        case OpenCode::OutOfRange:
            return PortError::OutOfRange;
        case OpenCode::AlreadyOpen:
            return PortError::AlreadyOpen;
        case OpenCode::NoSuchDevice:
            return PortError::NoSuchDevice;
        case OpenCode::PermissionDenied:
            return PortError::PermissionDenied;
        case OpenCode::Busy:
            return PortError::Busy;
        case OpenCode::BadSettings:
            return PortError::BadSettings;
        default:
            return PortError::Failed;
    }
}

int SerialLibrary::addBeforeClose(std::function<void(int port)> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeClose[m_nextHookId] = std::move(fn);
    // Ids count up from 1 and aren't reused, so removing an old id can't take away a later hook.
    return m_nextHookId++;
}

void SerialLibrary::removeBeforeClose(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeClose.erase(id);
}

namespace {
PortResult notOpen(int port) {
    return PortResult::failure(PortError::NotOpen,
                               "The port COM" + std::to_string(port) + " is not open.");
}
}  // namespace

PortResult SerialLibrary::ComClose(int port) {
    if (!isOpen(port)) return notOpen(port);
    std::vector<std::function<void(int)>> hooks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the hooks run without m_mutex, which isn't recursive: a hook that calls
        // back into the library, even just isOpen(), would otherwise deadlock. They run in the
        // order they were added.
        for (const auto& [id, fn] : m_beforeClose) hooks.push_back(fn);
    }
    for (const auto& fn : hooks) fn(port);
    std::unique_ptr<OpenPort> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ports.find(port);
        // Looked up afresh, because a hook may have closed the port itself.
        if (it == m_ports.end()) return notOpen(port);
        // Taken out of the table first, so the port already counts as not open while its buffer
        // and device shut down.
        entry = std::move(it->second);
        m_ports.erase(it);
    }
    entry->rx->close();
    entry->device->close();
    return PortResult::success();
}

PortResult SerialLibrary::ComSetBackgroundTimeout(int port, int value) {
    auto* p = find(port);
    if (!p) return notOpen(port);
    p->backgroundTimeout = value;
    return PortResult::success();
}

PortResult SerialLibrary::ComSetWriteTimeout(int port, int ms) {
    auto* p = find(port);
    if (!p) return notOpen(port);
    p->writeTimeoutMs = ms;
    return PortResult::success();
}

PortResult SerialLibrary::ComSetFlow(int port, int flowCode) {
    auto* p = find(port);
    if (!p) return notOpen(port);
    PortResult r = p->device->setFlow(flowCode);
    // Recorded only once the device has accepted it, so lineSettings() keeps the previous flow
    // code after a refusal.
    if (r) p->line.flow = flowCode;
    return r;
}

void SerialLibrary::ComSleep(int /*port*/, int ms) { m_loop.sleep(ms); }

PortResult SerialLibrary::Com_Flush(int port, int /*what*/) {
    auto* p = find(port);
    if (!p) return notOpen(port);
    // Received bytes may sit in two places, this buffer and the device's own queue; both are
    // emptied, and the result is the device's.
    p->rx->clear();
    return p->device->flush();
}

PortResult SerialLibrary::ComSetSecurity(int port, int on) {
    auto* p = find(port);
    if (!p) return notOpen(port);
    p->security = on != 0;
    return PortResult::success();
}

PortResult SerialLibrary::ComSetCode(int port, const std::string& code) {
    auto* p = find(port);
    if (!p) return notOpen(port);
    p->securityCode = code;
    return PortResult::success();
}

PortResult SerialLibrary::send(int port, const std::string& text) {
    auto* p = find(port);
    if (!p) return notOpen(port);
    return p->device->write(text, p->writeTimeoutMs);
}

int SerialLibrary::ComPuts(int port, const std::string& text) { return send(port, text) ? 1 : -1; }

PortResult SerialLibrary::ComPutc(int port, int ch) {
    // Only the low byte is sent, so 300 goes out as 44. The explicit length of 1 lets a zero byte
    // through as well.
    return send(port, std::string(1, static_cast<char>(ch)));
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

// Made on first use, whether or not the port is open, and kept when the port closes, so a result
// can still be read afterwards. The reference holds for the library's lifetime. Asking about a
// port that never had a transfer gives zeros and an empty name.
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
    // The same 5000 ms that a newly opened port starts with.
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

}  // namespace nvx::platform
