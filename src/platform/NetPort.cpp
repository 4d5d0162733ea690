/*
 * Carries serial lines over TCP, either raw or with the line settings negotiated through telnet.
 * NetLink does the shared work: it owns the socket, sends from one locked queue, decodes what
 * arrives and keeps the first reason the connection ended. connect() builds a link and completes
 * its configure() before handing it on. NetPortDevice then runs a reader thread that fills the
 * receive buffer, while NetLine and ListeningLine read only when their caller asks. NetworkBackend
 * chooses between this path and the system's own ports by the device name.
 */
#include "platform/NetPort.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/NetSocket.h"
#include "platform/Telnet.h"

namespace nvx::platform {

using telnet::TelnetCodec;
namespace cp = telnet::comport;

// ---------------------------------------------------------------- addresses

std::string NetAddress::text() const {
    return std::string(kind == Kind::Rfc2217 ? "rfc2217://" : "socket://") + where();
}

std::string NetAddress::where() const {
    // A colon in the host marks an IPv6 address, which needs brackets to keep its own colons apart
    // from the port's: "::1" and 2000 give "[::1]:2000".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

constexpr const char* kRfc2217Scheme = "rfc2217://";
constexpr const char* kRawScheme = "socket://";

std::string lower(std::string s) {
    // The cast matters because tolower() is undefined for negative values, and a char that holds a
    // UTF-8 byte can be negative.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsWith(const std::string& s, const char* prefix) {
    // Only the start of `s` is lowered, so `prefix` itself must be in lower case. A string shorter
    // than the prefix does not match.
    return lower(s.substr(0, std::char_traits<char>::length(prefix))) == prefix;
}

bool hostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// "2000" -> 2000; 0 for anything but a port number 1..65535.
int portNumber(const std::string& s) {
    // The limit of five digits keeps std::stoi from overflowing: "99999" still gets through here
    // and is turned down by the range check, while a sign or a blank fails the digit test.
    if (s.empty() || s.size() > 5 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const int n = std::stoi(s);
    return n >= 1 && n <= 65535 ? n : 0;
}

}  // namespace

bool isNetAddress(const std::string& device) {
    return startsWith(device, kRfc2217Scheme) || startsWith(device, kRawScheme);
}

Result<NetAddress> parseNetAddress(const std::string& device) {
    NetAddress a;
    std::string rest;
    if (startsWith(device, kRfc2217Scheme)) {
        a.kind = NetAddress::Kind::Rfc2217;
        rest = device.substr(std::char_traits<char>::length(kRfc2217Scheme));
    } else if (startsWith(device, kRawScheme)) {
        rest = device.substr(std::char_traits<char>::length(kRawScheme));
    } else {
        return failure(device +
                       " is not a network address: give rfc2217://host:port or "
                       "socket://host:port");
    }
    const std::string scheme = device.substr(0, device.size() - rest.size());
    const std::string form = "give " + lower(scheme) + "host:port, the port a number 1 to 65535";
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {  // [IPv6]:port
        // For "[::1]:2000" the bracket closes at 4, the colon must stand at 5, the host is the 3
        // characters from 1 and the port starts at 6. The size test stops "[::1]" from being read
        // past its end.
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return failure(device + ": " + form);
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        // Only the characters are checked, not whether they form a proper address.
        if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            }))
            return failure(device + ": " + host + " is not an IPv6 address");
    } else {
        // The last colon separates the port, so an IPv6 address given without brackets keeps
        // colons in its host part and fails the character test below.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return failure(device + ": " + form);
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty() || host.size() > 253 ||
            !std::all_of(host.begin(), host.end(), hostNameChar))
            return failure(device + ": \"" + host + "\" is not a host name or address");
    }
    a.host = host;
    a.port = portNumber(port);
    // An empty port, letters and a number out of range all arrive here as 0 and get the same
    // message.
    if (a.port == 0) return failure(device + ": " + form);
    return a;
}

std::string netAddressHint(const std::string& device) {
    // "server:2000" gets a hint. A device path with a slash before the colon fails the host test,
    // and a name that ends in its colon, such as "COM3:", has no port number, so both give an
    // empty string.
    const size_t colon = device.rfind(':');
    if (colon == std::string::npos || colon == 0 || isNetAddress(device)) return {};
    const std::string host = device.substr(0, colon);
    if (!std::all_of(host.begin(), host.end(), hostNameChar) ||
        !portNumber(device.substr(colon + 1)))
        return {};
    return device + " looks like a network address: give rfc2217://" + device +
           " for a terminal server's telnet port (line settings through the server) or "
           "socket://" +
           device + " for a raw TCP port.";
}

// -------------------------------------------------------------- the link

namespace {

constexpr size_t kMaxPending = 256 * 1024;  // bytes taken for the line, not sent yet

// One connection to a network port: the telnet layer (for rfc2217://),
// the bytes taken for the line and not sent yet, and why it ended.
// read() belongs to one thread at a time; writes may come from others.
class NetLink {
public:
    NetLink(std::unique_ptr<NetSocket> socket, NetAddress address)
        : m_socket(std::move(socket)),
          m_address(std::move(address)),
          m_telnet(m_address.kind == NetAddress::Kind::Rfc2217) {}

    const NetAddress& address() const { return m_address; }
    bool telnet() const { return m_telnet; }

    // Sets the line through the server (rfc2217:// only) and waits for
    // its answers; a null `line` sets 8N1 without flow control and asks
    // for the speed instead of setting it.
    PortResult configure(const LineSettings* line, int timeoutMs) {
        // A raw connection has no channel for settings, so it succeeds at once and the wanted
        // settings are not applied.
        if (!m_telnet) return PortResult::success();
        LineSettings wanted = line ? *line : LineSettings{};
        if (!line) wanted.speed = 0;
        // All requests go out together; the answers are matched by command as they come, in any
        // order. This must be over before another thread reads, since the codec and m_early have
        // no lock.
        std::string out = m_codec.start(true) + TelnetCodec::lineCommands(wanted) +
                          TelnetCodec::comPortCommand(cp::kSetControl, cp::kDtrOn);
        if (wanted.flow != 0) out += TelnetCodec::comPortCommand(cp::kSetControl, cp::kRtsOn);
        sendRaw(out, timeoutMs);
        bool speed = false, dataSize = false, parity = false, stopSize = false, flow = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const std::string where = m_address.text();
        while (!(speed && dataSize && parity && stopSize && flow)) {
            if (m_codec.comPortRefused())
                return PortResult::failure(
                    PortError::BadSettings,
                    where +
                        " refused the serial port settings: it is not an RFC 2217 port. "
                        "Give socket://" +
                        m_address.where() +
                        " if it is a raw TCP port, or turn the server's RFC 2217 option on.");
            for (const auto& a : m_codec.takeAnswers()) {
                // An empty answer becomes -1, which equals no valid setting and so counts as a
                // refusal instead of reading past the end.
                const auto byte = [&a] {
                    return a.value.empty() ? -1 : static_cast<uint8_t>(a.value[0]);
                };
                auto refused = [&](const std::string& what, const std::string& got) {
                    return PortResult::failure(
                        PortError::BadSettings,
                        where + " refused " + what + ": the server set " + got + ".");
                };
                switch (a.command) {
                    case cp::kSetBaudRate: {
                        if (a.value.size() != 4) break;
                        int bps = 0;
                        // The speed comes as four bytes, highest first: 00 00 25 80 gives 0x2580,
                        // which is 9600. When the speed was only asked for, any value is accepted
                        // and kept.
                        for (char c : a.value) bps = (bps << 8) | static_cast<uint8_t>(c);
                        if (wanted.speed != 0 && bps != wanted.speed)
                            return refused("the speed " + std::to_string(wanted.speed) + " bit/s",
                                           std::to_string(bps) + " bit/s");
                        m_speed = bps;
                        speed = true;
                        break;
                    }
                    case cp::kSetDataSize:
                        if (byte() != wanted.dataBits)
                            return refused(std::to_string(wanted.dataBits) + " data bits",
                                           std::to_string(byte()));
                        dataSize = true;
                        break;
                    case cp::kSetParity:
                        if (byte() != wanted.parity)
                            return refused("the parity (" + std::to_string(wanted.parity) + ")",
                                           "parity " + std::to_string(byte()));
                        parity = true;
                        break;
                    case cp::kSetStopSize:
                        if (byte() != wanted.stopBits)
                            return refused(
                                "the stop bits (" + std::to_string(wanted.stopBits) + ")",
                                "stop bits " + std::to_string(byte()));
                        stopSize = true;
                        break;
                    case cp::kSetControl:
                        // The first answer with a flow value is the flow
                        // control's; DTR and RTS answers are not checked
                        // (a line without modem signals cannot set them).
                        if (byte() >= cp::kFlowNone && byte() <= cp::kFlowHardware && !flow) {
                            if (byte() != TelnetCodec::flowValue(wanted.flow))
                                return refused("the flow control", "another one");
                            flow = true;
                        }
                        break;
                    default:
                        break;
                }
            }
            // Checked again before the loss and the clock, so a complete set of answers counts
            // even if it came at the last moment, and no further wait is spent.
            if (speed && dataSize && parity && stopSize && flow) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            // The loss is looked at before the time limit because connect() calls again only after
            // a Failed result; a hang-up reported as TimedOut would end its attempts.
            const std::string gone = lost();
            if (!gone.empty()) return PortResult::failure(PortError::Failed, gone);
            if (left <= 0)
                return PortResult::failure(
                    PortError::TimedOut,
                    where +
                        " accepted the connection but did not answer the line settings "
                        "within " +
                        std::to_string(timeoutMs / 1000) +
                        " s. Is it an RFC 2217 port of a terminal server?");
            // Waits in slices of at most 100 ms. Bytes of the line itself may come mixed with the
            // answers; they are kept so that the first read() can return them.
            m_early += receive(static_cast<int>(std::min<long long>(left, 100)));
        }
        return PortResult::success();
    }

    // The line's bytes that come within timeoutMs; empty when none (or when
    // the connection has ended: see lost()).
    std::string read(int timeoutMs) {
        // Handed out before the socket is read again, so the line's bytes keep their order.
        if (!m_early.empty()) {
            std::string early;
            early.swap(m_early);
            return early;
        }
        return receive(timeoutMs);
    }

    // The socket's bytes through the telnet layer (what read() gives after
    // the data kept from the settings' answers).
    std::string receive(int timeoutMs) {
        if (!lost().empty()) return {};
        char buf[16384];
        std::string why;
        const long n = m_socket->receive(buf, sizeof buf, timeoutMs, &why);
        // A negative count means the connection has ended, while 0 only means that nothing came in
        // time.
        if (n < 0) {
            end("the connection to " + m_address.text() + " ended: " + why);
            return {};
        }
        if (n == 0) return {};
        if (!m_telnet) return std::string(buf, static_cast<size_t>(n));
        std::string data, reply;
        m_codec.feed(buf, static_cast<size_t>(n), data, reply);
        // Sent with no wait, so that a slow connection does not hold up reading; whatever is not
        // taken stays queued for the next send.
        if (!reply.empty()) sendRaw(reply, 0);
        // The data decoded along with the failure is still returned. The caller learns of the end
        // from lost() afterwards.
        if (!m_codec.failure().empty()) end(m_address.text() + ": " + m_codec.failure());
        return data;
    }

    // Takes the line's bytes (IAC doubled on a telnet port) and sends what
    // the connection takes within timeoutMs; false when it has ended or
    // too much waits already.
    bool write(const char* bytes, size_t n, int timeoutMs) {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (!lost().empty()) return false;
        // The limit is tested before the bytes are added, so a single write may take the queue
        // past it. A full queue gets one chance to drain before the write is refused, and a
        // refused write queues nothing.
        if (m_pending.size() >= kMaxPending) flushLocked(timeoutMs);
        if (m_pending.size() >= kMaxPending) return false;
        m_pending += m_telnet ? TelnetCodec::escape(bytes, n) : std::string(bytes, n);
        flushLocked(timeoutMs);
        // True means taken, not sent: part of the bytes may still be waiting. A caller that needs
        // them gone must also see flush() return true.
        return lost().empty();
    }

    // Sends what waits within timeoutMs; true when nothing waits.
    bool flush(int timeoutMs) {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        flushLocked(timeoutMs);
        return m_pending.empty();
    }

    size_t pending() const {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        return m_pending.size();
    }

    // For telnet commands that are already encoded: doubling their IAC bytes as write() does would
    // turn them into data. They share the queue with the line's bytes, so a command cannot land
    // inside an escaped pair. The size limit does not apply here.
    void sendRaw(const std::string& bytes, int timeoutMs) {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_pending += bytes;
        flushLocked(timeoutMs);
    }

    std::string lost() const {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        return m_lost;
    }

    int speed() const { return m_speed; }

    void shutdown() { m_socket->shutdown(); }

private:
    // The caller must hold m_sendMutex. What the socket does not take stays at the front of the
    // queue, so the order holds across calls; after a failure the queue is emptied, as nothing can
    // carry it any more.
    void flushLocked(int timeoutMs) {
        if (m_pending.empty()) return;
        std::string why;
        const long sent = m_socket->send(m_pending.data(), m_pending.size(), timeoutMs, &why);
        if (sent < 0) {
            end("the connection to " + m_address.text() + " ended: " + why);
            m_pending.clear();
            return;
        }
        m_pending.erase(0, static_cast<size_t>(sent));
    }

    void end(const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // The first cause stays. The shutdown below can make a call on another thread fail
            // too, and that later error would otherwise hide the real one.
            if (!m_lost.empty()) return;
            m_lost = why;
        }
        m_socket->shutdown();
    }

    std::unique_ptr<NetSocket> m_socket;
    NetAddress m_address;
    bool m_telnet;
    TelnetCodec m_codec;  // the reading thread's
    std::string m_early;  // data that came while the settings were answered
    // Stays 0 until a server has answered the speed command, and so for good on a raw port.
    int m_speed = 0;
    // Sending may take m_stateMutex while this one is held, through lost() and end(). The opposite
    // order must not be introduced, or two threads could block each other.
    mutable std::mutex m_sendMutex;
    std::string m_pending;
    mutable std::mutex m_stateMutex;
    std::string m_lost;
};

// Connects and sets the line (null: 8N1, the server's speed). A server
// that hangs up before it has answered the settings is still letting go of
// the line's previous caller (a port closed and opened again at once, as
// every step does): it is called again until the answer time is up.
PortResult connect(const NetAddress& address, const LineSettings* line,
                   std::unique_ptr<NetLink>& out) {
    // One time limit spans all the attempts at the settings, so calling again does not start the
    // answer time afresh.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetAnswerTimeoutMs);
    for (;;) {
        std::string error;
        auto socket = connectTcp(address.host, address.port, kNetConnectTimeoutMs, &error);
        // A connection that cannot be made is final here; only a hang-up during the settings leads
        // to another attempt.
        if (!socket) return PortResult::failure(PortError::NoSuchDevice, error + ".");
        // Each attempt gets a link of its own, so no telnet state or recorded loss carries over
        // from the one before.
        auto link = std::make_unique<NetLink>(std::move(socket), address);
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              end - std::chrono::steady_clock::now())
                                              .count());
        const PortResult set = link->configure(line, std::max(left, 1));
        if (set) {
            out = std::move(link);
            return set;
        }
        // A refusal or a missing answer would only repeat itself, so those results go back to the
        // caller at once.
        const bool hungUp = set.error == PortError::Failed && !link->lost().empty();
        // Another attempt is made only if the pause of 200 ms ends before the time limit does.
        if (!hungUp || std::chrono::steady_clock::now() + std::chrono::milliseconds(200) >= end)
            return set;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

int bitsPerCharacter(const LineSettings& line) {
    // One start bit, the data bits, a parity bit unless the code is 1, and one stop bit for code 1
    // or two for any other code. 8 data bits without parity and with one stop bit make 10, so 9600
    // bit/s carry 960 bytes per second.
    return 1 + line.dataBits + (line.parity != 1 ? 1 : 0) + (line.stopBits == 1 ? 1 : 2);
}

// ------------------------------------------------------ the serial library's port

class NetPortDevice final : public PortDevice {
public:
    NetPortDevice(std::unique_ptr<NetLink> link, RxBuffer& rx, int bytesPerSecond)
        : m_link(std::move(link)), m_rx(rx), m_bytesPerSecond(bytesPerSecond) {
        // Started in the body, when all members are set up, because readLoop() uses the link, the
        // buffer and m_closing right away.
        m_reader = std::thread([this] { readLoop(); });
    }
    ~NetPortDevice() override { close(); }

    PortResult write(const std::string& bytes, int timeoutMs) override {
        const int ms = std::max(timeoutMs, 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The link may accept bytes that it has not sent yet, so the write counts as done only
        // when flush() finds the queue empty, within what is left of the same time limit.
        if (!m_link->write(bytes.data(), bytes.size(), ms) || !m_link->flush(left(end))) {
            const std::string gone = m_link->lost();
            if (!gone.empty()) return PortResult::failure(PortError::Failed, gone + ".");
            return PortResult::failure(PortError::TimedOut,
                                       m_link->address().text() + " did not take " +
                                           std::to_string(bytes.size()) + " bytes within " +
                                           std::to_string(ms) + " ms.");
        }
        return PortResult::success();
    }

    PortResult setFlow(int flowCode) override {
        // Returns without waiting for the server's answer. A raw port has nowhere to send the
        // command, so nothing changes there.
        if (m_link->telnet())
            m_link->sendRaw(
                TelnetCodec::comPortCommand(cp::kSetControl, TelnetCodec::flowValue(flowCode)),
                1000);
        return PortResult::success();
    }

    // What the server holds for us is dropped too.
    PortResult flush() override {
        if (m_link->telnet())
            m_link->sendRaw(TelnetCodec::comPortCommand(cp::kPurgeData, cp::kPurgeReceive), 1000);
        return PortResult::success();
    }

    int lineBytesPerSecond() const override { return m_bytesPerSecond; }

    // Dropping DTR hangs up whatever is on the line, then the connection
    // ends.
    void close() override {
        // The exchange lets only the first call through; the destructor's call after an explicit
        // close does nothing.
        if (m_closing.exchange(true)) return;
        if (m_link->telnet() && m_link->lost().empty()) {
            m_link->sendRaw(TelnetCodec::comPortCommand(cp::kSetControl, cp::kDtrOff), 200);
        }
        m_link->flush(200);
        m_rx.close();
        // Comes after the DTR command and the last flush, which still need the connection, and
        // before the join. The reader waits at most 500 ms in one read and then sees m_closing.
        m_link->shutdown();
        if (m_reader.joinable()) m_reader.join();
    }

private:
    // Never negative: once the limit has passed, the caller gets 0 and makes one last attempt
    // without waiting.
    static int left(std::chrono::steady_clock::time_point end) {
        return static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       end - std::chrono::steady_clock::now())
                                       .count()));
    }

    void readLoop() {
        while (!m_closing) {
            const std::string bytes = m_link->read(500);
            // The bytes go into the buffer before the loss is looked at, so the last data of an
            // ending connection is there before the buffer is marked lost.
            if (!bytes.empty() && !m_rx.push(bytes.data(), bytes.size())) return;
            // Looked at again after the read, so that a connection ended by close() is not
            // reported as a lost device.
            if (m_closing) return;
            const std::string gone = m_link->lost();
            if (!gone.empty()) return m_rx.markLost(gone);
        }
    }

    std::unique_ptr<NetLink> m_link;
    RxBuffer& m_rx;
    int m_bytesPerSecond;
    std::atomic<bool> m_closing{false};
    std::thread m_reader;
};

// Wraps the system's backend and asks for the device name at every open, so a changed name takes
// effect the next time the port is opened.
class NetworkBackend final : public PortBackend {
public:
    NetworkBackend(std::unique_ptr<PortBackend> system, PortDeviceFor deviceFor)
        : m_system(std::move(system)), m_deviceFor(std::move(deviceFor)) {}

    PortResult open(int port, const LineSettings& line, RxBuffer& rx,
                    std::unique_ptr<PortDevice>& device) override {
        const std::string path = m_deviceFor(port);
        if (!isNetAddress(path)) {
            PortResult r = m_system->open(port, line, rx, device);
            const std::string hint = netAddressHint(path);
            // Only the message is replaced, and only when the system found no such device and the
            // name has the shape of host:port. The error code stays the same for callers that test
            // it.
            if (r.error == PortError::NoSuchDevice && !hint.empty()) r.message = hint;
            return r;
        }
        const auto address = parseNetAddress(path);
        if (!address) return PortResult::failure(PortError::NoSuchDevice, address.error() + ".");
        std::unique_ptr<NetLink> link;
        const PortResult set = connect(*address, &line, link);
        if (!set) return set;
        // The server's line paces the bytes; a raw port's speed is the
        // server's own and unknown here.
        const int bps = link->telnet() ? line.speed / std::max(bitsPerCharacter(line), 1) : 0;
        device = std::make_unique<NetPortDevice>(std::move(link), rx, bps);
        return PortResult::success();
    }

    std::string describe(int port) const override { return m_deviceFor(port); }

private:
    std::unique_ptr<PortBackend> m_system;
    PortDeviceFor m_deviceFor;
};

// ---------------------------------------------------------- raw lines

class NetLine final : public LineDevice {
public:
    explicit NetLine(std::unique_ptr<NetLink> link) : m_link(std::move(link)) {}
    ~NetLine() override {
        // Bytes accepted by write() may still be queued; they get up to 500 ms to leave before the
        // connection is shut down.
        m_link->flush(500);
        m_link->shutdown();
    }
    std::string read(int timeoutMs) override {
        // A caller that has finished writing and only reads would otherwise leave queued bytes
        // unsent.
        if (m_link->pending() > 0) m_link->flush(0);
        return m_link->read(timeoutMs);
    }
    size_t write(const char* data, size_t n, int timeoutMs) override {
        // All or nothing: the link queues the whole block or refuses it, so a partial count is
        // never returned.
        return m_link->write(data, n, timeoutMs) ? n : 0;
    }
    bool lost() const override { return !m_link->lost().empty(); }
    std::string why() const { return m_link->lost(); }

private:
    std::unique_ptr<NetLink> m_link;
};

// The simulator's side: one connection at a time; when it ends, the next
// one is waited for (a server's line outlives its callers).
class ListeningLine final : public LineDevice {
public:
    explicit ListeningLine(std::unique_ptr<NetListener> listener)
        : m_listener(std::move(listener)) {}
    std::string read(int timeoutMs) override {
        // Callers are accepted only here, so the owner must keep calling read() even when it
        // expects no data. The call that accepts one returns empty, and the caller's bytes come
        // with the next read.
        if (!m_link) {
            auto socket = m_listener->accept(timeoutMs);
            if (socket) {
                NetAddress a;
                // This name only serves the link's messages; nothing is connected through it.
                a.host = "caller";
                m_link = std::make_unique<NetLink>(std::move(socket), a);
            }
            return {};
        }
        if (m_link->pending() > 0) m_link->flush(0);
        std::string bytes = m_link->read(timeoutMs);
        if (!m_link->lost().empty()) {
            // The ended link is let go here and not in write(), so after a failed write the next
            // read() is what frees the line for a new caller.
            m_link.reset();
            m_dropped = true;
        }
        return bytes;
    }
    size_t write(const char* data, size_t n, int timeoutMs) override {
        // Nobody on the line: the bytes go nowhere, as on a cable.
        if (!m_link) return 0;
        return m_link->write(data, n, timeoutMs) ? n : 0;
    }
    bool lost() const override { return false; }
    bool watchFarEnd() override { return true; }
    bool farEndDropped() override {
        const bool d = m_dropped;
        // Reading the flag clears it, so a hang-up is reported once; several hang-ups between two
        // calls count as one.
        m_dropped = false;
        return d;
    }

private:
    std::unique_ptr<NetListener> m_listener;
    std::unique_ptr<NetLink> m_link;
    bool m_dropped = false;
};

}  // namespace

std::unique_ptr<PortBackend> withNetworkPorts(std::unique_ptr<PortBackend> system,
                                              PortDeviceFor deviceFor) {
    return std::make_unique<NetworkBackend>(std::move(system), std::move(deviceFor));
}

std::unique_ptr<LineDevice> openNetLine(const NetAddress& address, int speed, std::string* error) {
    LineSettings line;
    line.speed = speed;
    line.flow = 2;
    std::unique_ptr<NetLink> link;
    // Without a positive speed no settings are passed, and the flow control chosen above is then
    // not asked for either.
    const PortResult set = connect(address, speed > 0 ? &line : nullptr, link);
    if (!set) {
        if (error) *error = set.message;
        return nullptr;
    }
    return std::make_unique<NetLine>(std::move(link));
}

std::unique_ptr<LineDevice> LineDevice::listen(const std::string& hostPort, std::string* address,
                                               std::string* error) {
    // A bare port number listens on the loopback address only; other machines can reach the line
    // only when a host is given.
    std::string host = "127.0.0.1", port = hostPort;
    const size_t colon = hostPort.rfind(':');
    if (colon != std::string::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    // portNumber() gives 0 for bad input, so the text "0" is told apart first: it asks for any
    // free port, while "00" or "70000" is refused.
    const int number = port == "0" ? 0 : portNumber(port);
    if (number == 0 && port != "0") {
        if (error) *error = hostPort + ": give a port number (0 for any free one), or host:port";
        return nullptr;
    }
    auto listener = listenTcp(host, number, error);
    if (!listener) return nullptr;
    NetAddress a;
    // The address that stands for all interfaces is one to listen on, not one to call, so callers
    // are given the loopback address instead.
    a.host = host == "0.0.0.0" || host.empty() ? "127.0.0.1" : host;
    // Taken from the listener because the port asked for may have been 0; this is the one really
    // in use.
    a.port = listener->port();
    if (address) *address = a.text();
    return std::make_unique<ListeningLine>(std::move(listener));
}

}  // namespace nvx::platform
