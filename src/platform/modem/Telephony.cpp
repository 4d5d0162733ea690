/*
 * Turns a listed modem name into a port and takes that port through set-up, dialling, answering
 * and hang-up. portOf() resolves the name, openAndSetUp() readies the port, and readLine() takes
 * replies from the serial library's receive buffer. m_lines holds the lines in use by port, and
 * m_failed the reason an answer could not start. Dialling blocks inside ComTAPI_Connect() until
 * there is a verdict, while answering moves on only when ComTAPI_GetAutoAnswerState() is called,
 * so that must be polled before ComTAPI_GetAutoAnswer_ConnectPort() can give a port.
 */
#include "platform/modem/Telephony.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "platform/EventLoop.h"
#include "platform/HostPath.h"
#include "platform/Serial.h"

namespace nvx::platform::modem {

namespace {
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
}  // namespace

Telephony::Telephony(SerialLibrary& serial, EventLoop& loop, ModemLibrary& modems, ModemList list)
    : m_serial(serial), m_loop(loop), m_modems(modems), m_list(std::move(list)) {}

// With no log path this does nothing. Folder errors go into ec and a stream that fails to open
// drops the text, so a log that cannot be written does not stop a call.
void Telephony::log(const std::string& text) {
    if (m_logPath.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(fsPath(m_logPath).parent_path(), ec);
    std::ofstream out(fsPath(m_logPath), std::ios::app | std::ios::binary);
    out << m_loop.nowMs() << " " << text << "\n";
}

void Telephony::ComTAPI_INIT(const std::string& logFile) {
    m_logName = logFile;
    m_logPath = logFile.empty() ? std::string() : m_modems.logFolder() + "/" + logFile;
    m_initialised = true;
    log("telephony service started");
}

void Telephony::Com_TAPI_Shutdown() {
    // The keys of m_lines tell which ports to close, so the map is emptied afterwards.
    for (auto& [port, line] : m_lines)
        if (line.use != Use::Idle) m_serial.ComClose(port);
    m_lines.clear();
    if (m_initialised) log("telephony service shut down");
    m_initialised = false;
}

int Telephony::portOf(const std::string& device, int& code) {
    // Calling an empty std::function would throw, so without a list hook an empty list of the same
    // type stands in.
    const auto list = m_list ? m_list() : decltype(m_list())();
    if (list.empty()) {
        code = TapiCode::NoDevices;
        return 0;
    }
    // The name is compared without regard to case and the first match wins. Index 2, the third
    // modem, gives port 93; entries after the ninth are not looked at, as the range ends at 99.
    for (size_t i = 0; i < list.size() && i < 9; ++i)
        if (upper(list[i].first) == upper(device)) return kFirstTelephonyPort + static_cast<int>(i);
    code = TapiCode::NoMatch;
    return 0;
}

void Telephony::ComTAPI_Disconnect(const std::string& device) {
    int code = 0;
    const int port = portOf(device, code);
    auto it = m_lines.find(port);
    if (!port || it == m_lines.end()) return;
    // Closing the port drops DTR, which hangs the modem up (&D2).
    m_serial.ComClose(port);
    log("hung up " + device);
    // With the entry gone, the next dial or answer on this port is no longer turned away as
    // already open.
    m_lines.erase(it);
}

// Returns 0 with the port open and the modem ready. On any other return the port has been closed
// again, so callers add their Line only after success and have nothing to undo.
int Telephony::openAndSetUp(int port) {
    m_serial.ComClose(port);
    const PortResult opened = m_serial.open(port, 38400, 8, 1, 1, 16384);
    if (!opened) {
        log("cannot open port " + std::to_string(port) + ": " + opened.message);
        switch (openCode(opened)) {
            case OpenCode::AlreadyOpen:
                return TapiCode::AlreadyOpen;
            case OpenCode::Busy:
                return TapiCode::LineInUse;
            case OpenCode::NoSuchDevice:
            case OpenCode::PermissionDenied:
            case OpenCode::OutOfRange:
                return TapiCode::LineNotUsable;
            case OpenCode::BadSettings:
                return TapiCode::LineError;
            default:
                return TapiCode::ConnectFailure;
        }
    }
    m_serial.ComSetWriteTimeout(port, 5000);
    // The device's name plays no part here: each modem gets the generic Hayes commands, and only
    // the steps 100, 200 and 600 are run.
    const ModemEntry e = genericHayes();
    const int s = m_modems.runSetup(port,
                                    {{100, splitCommands(e.reset)},
                                     {200, splitCommands(e.init)},
                                     {600, splitCommands(e.autoAnswerOff)}},
                                    e.timeoutMs, m_logName);
    if (s == SetupResult::Done) return 0;
    log("the modem on port " + std::to_string(port) + " failed its set-up (" + std::to_string(s) +
        ")");
    m_serial.ComClose(port);
    // Only silence counts as a time-out. A refused command and a port that closed during set-up
    // both become LineError.
    return s == SetupResult::NoAnswer ? TapiCode::Timeout : TapiCode::LineError;
}

// Bytes after the line end stay in the receive buffer, which matters after CONNECT, when they
// belong to the caller's data. A line that is still incomplete waits in line.partial for the next
// call.
bool Telephony::readLine(Line& line, std::string& out) {
    RxBuffer* rx = m_serial.receiveBuffer(line.port);
    if (!rx) return false;
    for (int c = rx->get(); c >= 0; c = rx->get()) {
        if (c == '\r' || c == '\n') {
            // Skips blank lines, including the one the LF of a CR LF pair would make.
            if (line.partial.empty()) continue;
            out.swap(line.partial);
            // The swap has put the caller's previous reply into partial; left there, it would
            // become the start of the next line.
            line.partial.clear();
            return true;
        }
        line.partial += static_cast<char>(c);
    }
    return false;
}

int Telephony::ComTAPI_Connect(const std::string& device, const std::string& number,
                               const std::string& toneOrPulse) {
    int code = 0;
    const int port = portOf(device, code);
    if (!port) return code;
    // count() comes first because operator[] would create an entry for a port that has none.
    if (m_lines.count(port) && m_lines[port].use != Use::Idle) return TapiCode::AlreadyOpen;
    log("dialling " + number + " on " + device);
    if (const int r = openAndSetUp(port)) return r;
    Line& line = m_lines[port];
    // A fresh Line drops partial text and ring counts left from earlier use.
    line = Line{};
    line.port = port;
    line.use = Use::Dialling;
    // "P" or "p" selects pulse dialling; any other value, an empty one included, dials by tone.
    m_modems.CSetModemParmDialStr(port, upper(toneOrPulse) == "P" ? "ATDP" : "ATDT");
    if (!m_modems.ComDial(port, number)) {
        m_serial.ComClose(port);
        m_lines.erase(port);
        return TapiCode::DialFailure;
    }
    const int64_t deadline = m_loop.nowMs() + m_dialTimeoutMs;
    // This result stands if the loop runs out without a verdict.
    int result = TapiCode::Timeout;
    while (m_loop.nowMs() < deadline) {
        std::string reply;
        bool decided = false;
        // Stops at the first line that decides the call. Others, such as the echo of the dial
        // command, are logged and passed over.
        while (!decided && readLine(line, reply)) {
            const std::string u = upper(reply);
            log("<- " + reply);
            // A prefix match, because modems may add the speed, as in "CONNECT 9600".
            if (startsWith(u, "CONNECT")) {
                result = port;
                decided = true;
            } else if (u == "BUSY") {
                result = TapiCode::Busy, decided = true;
            } else if (u == "NO ANSWER") {
                result = TapiCode::NoAnswer, decided = true;
            } else if (u == "NO DIALTONE" || u == "NO DIAL TONE") {
                result = TapiCode::NoDialTone, decided = true;
            } else if (u == "NO CARRIER") {
                result = TapiCode::NoConnection, decided = true;
            } else if (u == "ERROR") {
                result = TapiCode::DialFailure, decided = true;
            }
        }
        if (decided) break;
        if (m_idle) m_idle();
        // Asked after the replies have been handled, so a CONNECT that is already in the buffer
        // wins over a cancel.
        if (m_cancelled && m_cancelled()) {
            m_serial.ComPuts(port, "\r");  // any key ends the dial
            result = TapiCode::Cancelled;
            break;
        }
        m_loop.sleep(kPollMs);
    }
    // Ports are 91 to 99 and the failure codes are negative, so one int can carry either.
    if (result == port) {
        line.use = Use::Connected;
        // ComTAPI_GetAutoAnswerState() returns this field for a line that is not answering, so a
        // dialled connection reports 105 as well.
        line.state = 105;
        log("connected on port " + std::to_string(port));
        return port;
    }
    log("dial ended with " + std::to_string(result));
    m_serial.ComClose(port);
    m_lines.erase(port);
    return result;
}

void Telephony::ComTAPI_AutoAnswer(const std::string& device, int rings) {
    int code = 0;
    const int port = portOf(device, code);
    if (!port) {
        // There is no return value, so a failure is kept under the upper-case name until
        // ComTAPI_GetAutoAnswerState() asks for it. The next attempt that finds the device in the
        // list clears it first.
        m_failed[upper(device)] = code;
        return;
    }
    m_failed.erase(upper(device));
    if (m_lines.count(port) && m_lines[port].use != Use::Idle) {
        m_failed[upper(device)] = TapiCode::AlreadyOpen;
        return;
    }
    log("answering on " + device + " after " + std::to_string(rings) + " rings");
    if (const int r = openAndSetUp(port)) {
        m_failed[upper(device)] = r;
        return;
    }
    Line& line = m_lines[port];
    line = Line{};
    line.port = port;
    line.use = Use::Answering;
    line.state = 101;
    // A count of zero or less means answering at the first ring.
    line.ringsWanted = rings < 1 ? 1 : rings;
}

// A stored failure is reported before anything else, and a listed device without a line gives 0.
// Replies are read here and nowhere else while answering, so the ring count advances only as often
// as the caller polls.
int Telephony::ComTAPI_GetAutoAnswerState(const std::string& device) {
    if (auto f = m_failed.find(upper(device)); f != m_failed.end()) return f->second;
    int code = 0;
    const int port = portOf(device, code);
    if (!port) return code;
    auto it = m_lines.find(port);
    if (it == m_lines.end()) return 0;
    Line& line = it->second;
    if (line.use != Use::Answering) return line.state;
    std::string reply;
    // Stops at 105 so that the bytes after CONNECT are left for the program using the port.
    while (line.state != 105 && readLine(line, reply)) {
        const std::string u = upper(reply);
        log("<- " + reply);
        if (u == "RING" || u == "2") {
            // Once ATA is sent, further rings are ignored, which keeps it from being sent twice.
            // With ringsWanted at 2, the first RING gives state 102 and the second gives 103 and
            // sends ATA.
            if (line.state == 101 || line.state == 102) {
                ++line.rings;
                line.state = 102;
                if (line.rings >= line.ringsWanted) {
                    // Enough rings: pick the call up.
                    line.state = 103;
                    m_serial.ComPuts(port, "ATA\r");
                    log("-> ATA");
                }
            }
        } else if (startsWith(u, "ATA")) {
            // This is the modem's echo of the command. With echo off the state stays at 103 until
            // CONNECT, which is accepted from there too.
            if (line.state == 103) line.state = 104;  // the modem took the answer command
        } else if (startsWith(u, "CONNECT")) {
            line.state = 105;
            line.use = Use::Connected;
        } else if (u == "NO CARRIER" || u == "ERROR") {
            // The caller gave up before the modems agreed: wait for the next call.
            line.state = 101;
            // The next caller gets the full number of rings again.
            line.rings = 0;
        }
    }
    return line.state;
}

int Telephony::ComTAPI_GetAutoAnswer_ConnectPort(const std::string& device) {
    int code = 0;
    const int port = portOf(device, code);
    auto it = m_lines.find(port);
    // Dialled and answered lines both qualify, as long as they have reached Connected.
    if (!port || it == m_lines.end() || it->second.use != Use::Connected) return -1;
    return port;
}

}  // namespace nvx::platform::modem
