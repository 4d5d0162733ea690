// The serial communications library: ports named by number (COM1..COM9),
// line input and output, and the status of a file transfer running on a
// port. The operations keep the names the rest of the program calls them by
// (ComOpen, ComPuts, ComStatus, ...).
//
// One SerialLibrary holds the open ports. What a port physically is comes
// from a PortBackend: termios devices (real ports and pseudo-terminals) in
// production, in-memory lines in tests. Each open port has a bounded,
// locked receive buffer that the backend fills (a reader thread for
// termios), so ComStatus is the count of bytes waiting and a transfer
// engine in its own thread can share the port with the user-interface
// thread.
//
// Threading: every operation may be called from any thread; a port's
// buffer and device are locked internally. Opening and closing belong to
// the user-interface thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nvx::platform {

class EventLoop;

// What a port operation came to. Every operation of the library and of its
// backends gives one: success, or which failure it was, with the system's
// error number when the system gave one and the cause in words (naming the
// next step where there is one). The integer codes of ComOpen and ComPuts,
// which callers compare against, are made from it.
enum class PortError {
    None,
    OutOfRange,        // no such port number, or no device set for it
    AlreadyOpen,       // this program holds the port already
    NoSuchDevice,      // the device is not there, or is no serial port
    PermissionDenied,  // this user may not open the device
    Busy,              // another program holds the device
    BadSettings,       // the line settings are not valid, or were refused
    NotOpen,           // the port is not open
    TimedOut,          // a write did not end within the write time-out
    Failed,            // any other failure of the system
};

struct PortResult {
    PortError error = PortError::None;
    int systemError = 0;  // errno, when the system gave one
    std::string message;  // the cause in words; empty on success
    bool ok() const { return error == PortError::None; }
    explicit operator bool() const { return ok(); }
    static PortResult success() { return {}; }
    static PortResult failure(PortError error, std::string message, int systemError = 0) {
        return {error, systemError, std::move(message)};
    }
};

// Failure codes of ComOpen (any result other than the port number).
namespace OpenCode {
constexpr int OutOfRange = -1;    // port number outside 1..99 or no device mapped
constexpr int AlreadyOpen = -2;   // this program already holds the port
constexpr int NoSuchDevice = -3;  // the mapped device does not exist
constexpr int PermissionDenied = -4;
constexpr int Busy = -5;         // another process holds the device
constexpr int BadSettings = -6;  // speed, data bits, parity or stop bits refused
constexpr int OtherFailure = -7;
}  // namespace OpenCode

// The ComOpen code of a failed open; the failure an open code stands for.
int openCode(const PortResult& failed);
PortError openError(int openCode);

// Speed codes for the two speeds without a number of their own.
constexpr int kSpeedCode128000 = -221;
constexpr int kSpeedCode256000 = -217;

// Line parameters, in the library's own codes.
struct LineSettings {
    int speed = 9600;  // bits per second (codes -221/-217 already decoded)
    int dataBits = 8;  // 5..8
    int parity = 1;    // 1 none, 2 odd, 3 even, 4 mark, 5 space
    int stopBits = 1;  // 1 one, 2 two, 3 one and a half
    int flow = 2;      // 0 hardware (RTS/CTS), 1 software (XON/XOFF), 2 none
};

// Bytes received on a port and not yet read. Bounded: a full buffer makes
// the filler wait (the device's own buffer and flow control then hold the
// sender back) rather than drop data.
class RxBuffer {
public:
    explicit RxBuffer(size_t capacity) : m_capacity(capacity) {}
    // Append bytes; blocks while full unless closed. Returns false when closed.
    bool push(const char* data, size_t n);
    size_t size() const;
    int get();  // next byte 0..255, or -1 when empty
    // Take up to `max` bytes; waits up to timeoutMs (real time) for the first.
    std::string take(size_t max, int timeoutMs);
    bool contains(const std::string& text) const;
    void clear();
    void close();  // wakes every waiter; later pushes are refused
    // The device behind the buffer has gone (unplugged, its other end
    // closed): no byte will come again. `why` says so in words.
    void markLost(const std::string& why);
    // Empty while the device is there.
    std::string lost() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char> m_bytes;
    size_t m_capacity;
    bool m_closed = false;
    std::string m_lost;
};

// One open port as the backend provides it.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    // Write every byte within timeoutMs.
    virtual PortResult write(const std::string& bytes, int timeoutMs) = 0;
    virtual PortResult setFlow(int flowCode) = 0;
    // Drop what was received and not read yet.
    virtual PortResult flush() { return PortResult::success(); }
    // How many bytes a second the line carries, for writers that pace
    // themselves to it; 0 when the device takes bytes as fast as they come.
    virtual int lineBytesPerSecond() const { return 0; }
    // Bytes written that have not left the line yet; -1 when the device
    // cannot tell (a pseudo-terminal keeps no output queue of its own).
    virtual int64_t outputQueued() const { return -1; }
    // Stop filling the receive buffer and release the device.
    virtual void close() = 0;
};

class PortBackend {
public:
    virtual ~PortBackend() = default;
    // Open port `port` into `device`, which stays null on failure.
    virtual PortResult open(int port, const LineSettings& line, RxBuffer& rx,
                            std::unique_ptr<PortDevice>& device) = 0;
    // The device a port number stands for, for messages ("/dev/ttyS0").
    virtual std::string describe(int port) const = 0;
};

// Progress of the file transfer running on a port, written by the transfer
// thread and read by the user-interface thread.
struct TransferStatus {
    std::atomic<int32_t> bytes{0};
    std::atomic<int32_t> total{0};
    std::atomic<int32_t> errors{0};
    std::atomic<int32_t> errorNo{0};
    std::atomic<int32_t> completion{0};  // 0 idle/running, 10001 done, 10002/10003 failed
    void setName(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
    }
    std::string name() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_name;
    }
    // Why a failed transfer failed, in words (set before `completion`).
    void setReason(const std::string& reason) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reason = reason;
    }
    std::string reason() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reason;
    }
    void reset() {
        bytes = 0;
        total = 0;
        errors = 0;
        errorNo = 0;
        completion = 0;
        setName("");
        setReason("");
    }

private:
    mutable std::mutex m_mutex;
    std::string m_name;
    std::string m_reason;
};

namespace Completion {
constexpr int32_t Success = 10001;
constexpr int32_t Failed = 10002;
constexpr int32_t Aborted = 10003;
}  // namespace Completion

class SerialLibrary {
public:
    SerialLibrary(PortBackend& backend, EventLoop& loop);
    ~SerialLibrary();

    // --- direct cable ---
    // Opens a port; `speedCode` as ComOpen takes it.
    PortResult open(int port, int speedCode, int dataBits, int parity, int stopBits, int inBufSize);
    // The port number, or the OpenCode of open()'s failure.
    int ComOpen(const std::string& prefix, int port, int speedCode, int dataBits, int parity,
                int stopBits, int inBufSize, int outBufSize);
    PortResult ComClose(int port);
    PortResult ComSetBackgroundTimeout(int port, int value);
    PortResult ComSetWriteTimeout(int port, int ms);
    PortResult ComSetFlow(int port, int flowCode);
    void ComSleep(int port, int ms);
    PortResult Com_Flush(int port, int what);
    PortResult ComSetSecurity(int port, int on);
    PortResult ComSetCode(int port, const std::string& code);
    // Writes every byte of `text` within the port's write time-out.
    PortResult send(int port, const std::string& text);
    int ComPuts(int port, const std::string& text);  // send(): 1 sent, -1 failed
    PortResult ComPutc(int port, int ch);
    int ComStatus(int port);  // bytes waiting
    int ComGetc(int port);    // next byte, -1 when none
    int ComPeekString(int port, const std::string& text, int32_t& out);

    // --- transfer status ---
    int32_t ComGetBytes(int port);
    int32_t ComGetTotal(int port);
    int32_t ComGetErrors(int port);
    int32_t ComGetErrorNo(int port);
    int32_t ComGetFileCompletionState(int port);
    void ComGetNameOnly(int port, std::string& buffer);

    // --- for transfer engines and diagnostics ---
    bool isOpen(int port) const;
    PortDevice* device(int port);
    RxBuffer* receiveBuffer(int port);
    TransferStatus& transferStatus(int port);
    int writeTimeout(int port) const;
    const LineSettings* lineSettings(int port) const;
    // Why the open port's device has gone away (empty while it is there or
    // when the port is not open).
    std::string deviceLost(int port) const;
    PortBackend& backend() { return m_backend; }
    // Called with the port number before a port is closed, so a transfer
    // thread still using its device and buffer can be stopped first. Each
    // transfer service adds its own hook; the id removes it again.
    int addBeforeClose(std::function<void(int port)> fn);
    void removeBeforeClose(int id);

private:
    struct OpenPort {
        LineSettings line;
        std::unique_ptr<RxBuffer> rx;
        std::unique_ptr<PortDevice> device;
        int writeTimeoutMs = 5000;
        int backgroundTimeout = 0;
        bool security = false;
        std::string securityCode;
    };
    OpenPort* find(int port);
    const OpenPort* find(int port) const;

    PortBackend& m_backend;
    EventLoop& m_loop;
    mutable std::mutex m_mutex;
    std::map<int, std::unique_ptr<OpenPort>> m_ports;
    std::map<int, std::unique_ptr<TransferStatus>> m_status;
    std::map<int, std::function<void(int)>> m_beforeClose;
    int m_nextHookId = 1;
};

}  // namespace nvx::platform
