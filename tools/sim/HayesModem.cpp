/*
 * Runs a modem as a state machine driven by bytes from the computer and by timers on the lent
 * clock. By mode, a computer byte builds a command line, aborts a dial or passes to the cycler.
 * Dialling, answering and ringing finish in scheduled functions, which the clock cannot cancel:
 * each keeps the m_gen it started with and does nothing once that has changed. Code that cuts
 * short a dial, ring or call must therefore bump m_gen. The idle timer for incoming calls uses
 * m_callGen in the same way.
 */
#include "sim/HayesModem.h"

#include <cctype>

namespace nvx::sim {

namespace {
// Lets numbers match however they are punctuated: "12-34" and "1234" both give "1234".
std::string digitsOf(const std::string& s) {
    std::string d;
    for (char c : s)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    return d;
}
}  // namespace

// The idle timer starts here, so with callAfterMs set the modem can ring before any command is
// given.
HayesModem::HayesModem(ModemOptions opt, SimClock clock)
    : m_opt(std::move(opt)), m_clock(std::move(clock)) {
    reset();
    scheduleCall();
}

// Restores settings only; the call and the mode stay. That is why ATZ hangs up first, while AT&F
// leaves a call up.
void HayesModem::reset() {
    m_echo = true;
    m_verbose = true;
    m_quiet = false;
    for (int& s : m_s) s = 0;
    m_s[7] = 50;
}

void HayesModem::result(const std::string& verbose, int code) {
    if (m_quiet) return;
    if (m_verbose)
        send("\r\n" + verbose + "\r\n");
    else
        send(std::to_string(code) + "\r");
}

void HayesModem::fromComputer(const std::string& bytes) {
    const int64_t now = m_clock.nowMs();
    for (char c : bytes) {
        // The mode is looked up for each byte because a byte can change it: in one write, whatever
        // follows the CR of a dial command already aborts that dial.
        switch (m_mode) {
            case Mode::Command:
                commandByte(c);
                break;
            case Mode::Dialling:
                // Any key aborts a dial.
                ++m_gen;
                m_mode = Mode::Command;
                m_line.clear();
                result("NO CARRIER", 3);
                scheduleCall();
                break;
            case Mode::Online: {
                // The first '+' needs guardMs of silence before it; the next two must each come
                // within guardMs of the one before. With 1000 ms and the last byte at 5000, a '+'
                // at 5999 is plain data and one at 6000 starts the escape. Bytes of one write
                // share a time, so "+++" written at once counts.
                const bool guarded = m_plus == 0 ? now - m_lastComputerByte >= m_opt.guardMs
                                                 : now - m_plusAt < m_opt.guardMs;
                if (c == '+' && m_plus < 3 && guarded) {
                    if (++m_plus == 3) {
                        m_plusAt = now;
                        const uint64_t gen = m_gen;
                        // A further byte, even in the same millisecond, sets m_plus back to 0, so
                        // the check fails and the modem stays online.
                        m_clock.schedule(m_opt.guardMs, [this, gen, now] {
                            // Silence after the third '+': back to command mode.
                            if (gen == m_gen && m_plus == 3 && m_lastComputerByte == now &&
                                m_mode == Mode::Online) {
                                m_plus = 0;
                                m_mode = Mode::Command;
                                m_line.clear();
                                result("OK", 0);
                            }
                        });
                    } else {
                        m_plusAt = now;
                    }
                } else {
                    m_plus = 0;
                }
                m_lastComputerByte = now;
                if (m_toCycler) m_toCycler(std::string(1, c));
                break;
            }
        }
        if (m_mode != Mode::Online) m_lastComputerByte = now;
    }
}

// Cycler output is dropped, not kept, while the modem is in command mode, even with a call up.
void HayesModem::fromCycler(const std::string& bytes) {
    if (m_mode == Mode::Online) send(bytes);
}

void HayesModem::commandByte(char c) {
    // Skipped before the echo, so a line ended by CR LF leaves nothing behind for the next one.
    if (c == '\n') return;
    if (m_echo) send(std::string(1, c));
    if (c == '\r') {
        std::string line;
        line.swap(m_line);
        commandLine(line);
        return;
    }
    if (c == 8 || c == 127) {
        if (!m_line.empty()) m_line.pop_back();
        return;
    }
    if (m_line.size() < 256) m_line += c;
}

void HayesModem::commandLine(const std::string& raw) {
    std::string line;
    for (char c : raw)
        if (c != ' ') line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (line.size() < 2 || line.compare(0, 2, "AT") != 0) return;  // not a command
    size_t i = 2;
    // Without digits this gives 0, so "ATE" means the same as "ATE0".
    auto number = [&]() {
        int n = 0;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
            n = n * 10 + (line[i++] - '0');
        return n;
    };
    // Collected text goes out ahead of the final result, but an ERROR discards it. Settings made
    // earlier in the line stay: "ATE0J" turns the echo off and then answers ERROR.
    std::string info;
    while (i < line.size()) {
        const char c = line[i++];
        switch (c) {
            case 'Z':
                number();
                if (m_callUp) hangUp();
                reset();
                break;
            case 'E':
                m_echo = number() != 0;
                break;
            case 'V':
                // The result follows the whole line, so "ATV0" is itself answered "0".
                m_verbose = number() != 0;
                break;
            case 'Q':
                m_quiet = number() != 0;
                break;
            case 'L':
            case 'M':
            case 'X':
                number();
                break;
            case 'I':
                number();
                info += "\r\nNVX SIMULATED MODEM\r\n";
                break;
            case '&':
            case '%':
            case '\\':
                if (i >= line.size() || !std::isalpha(static_cast<unsigned char>(line[i]))) {
                    result("ERROR", 4);
                    return;
                }
                if (c == '&' && line[i] == 'F') reset();
                ++i;
                number();
                break;
            case 'S': {
                const int reg = number();
                // m_s holds registers 0 to 15, so 16 and up are refused before indexing.
                if (reg >= 16 || i >= line.size()) {
                    result("ERROR", 4);
                    return;
                }
                if (line[i] == '=') {
                    ++i;
                    m_s[reg] = number();
                } else if (line[i] == '?') {
                    ++i;
                    char b[8];
                    std::snprintf(b, sizeof b, "%03d", m_s[reg]);
                    info += std::string("\r\n") + b + "\r\n";
                } else {
                    result("ERROR", 4);
                    return;
                }
                break;
            }
            case 'D':
                if (i < line.size() && (line[i] == 'T' || line[i] == 'P')) ++i;
                send(info);
                // The rest of the line is the number, so no command can follow D.
                dial(line.substr(i));
                return;
            case 'A':
                send(info);
                if (m_ringing) {
                    m_ringing = false;
                    // The new m_gen stops the pending ring timer.
                    const uint64_t gen = ++m_gen;
                    m_mode = Mode::Dialling;  // a key now aborts the answer as it would a dial
                    m_clock.schedule(200, [this, gen] {
                        if (gen == m_gen) connect();
                    });
                } else {
                    result("NO CARRIER", 3);
                }
                return;
            case 'H':
                number();
                if (m_callUp || m_ringing) {
                    ++m_gen;
                    m_callUp = false;
                    m_ringing = false;
                }
                break;
            case 'O':
                number();
                send(info);
                if (m_callUp) {
                    m_mode = Mode::Online;
                    result("CONNECT " + std::to_string(m_opt.connectSpeed), 1);
                } else {
                    result("NO CARRIER", 3);
                }
                return;
            default:
                result("ERROR", 4);
                return;
        }
    }
    send(info);
    result("OK", 0);
    scheduleCall();
}

void HayesModem::dial(const std::string& number) {
    if (m_callUp) {
        result("ERROR", 4);
        return;
    }
    m_ringing = false;
    m_mode = Mode::Dialling;
    const uint64_t gen = ++m_gen;
    int delay = m_opt.dialDelayMs;
    const bool answers = m_opt.number.empty() || digitsOf(m_opt.number) == digitsOf(number);
    // With the defaults a matching number connects after 300 + 1 * 500 = 800 ms; a wrong one gets
    // NO ANSWER after 300 + 3 * 500 = 1800 ms.
    if (m_opt.outcome == DialOutcome::Connect)
        delay += (answers ? m_opt.answerAfterRings : 3) * m_opt.ringIntervalMs;
    m_clock.schedule(delay, [this, gen] { dialOutcome(gen); });
    m_dialled = number;
}

void HayesModem::dialOutcome(uint64_t gen) {
    if (gen != m_gen || m_mode != Mode::Dialling) return;
    const bool answers = m_opt.number.empty() || digitsOf(m_opt.number) == digitsOf(m_dialled);
    m_mode = Mode::Command;
    switch (m_opt.outcome) {
        case DialOutcome::Connect:
            if (answers) {
                connect();
                return;
            }
            result("NO ANSWER", 8);
            break;
        case DialOutcome::Busy:
            result("BUSY", 7);
            break;
        case DialOutcome::NoAnswer:
            result("NO ANSWER", 8);
            break;
        case DialOutcome::NoDialtone:
            result("NO DIALTONE", 6);
            break;
        case DialOutcome::NoCarrier:
            result("NO CARRIER", 3);
            break;
    }
    scheduleCall();
}

void HayesModem::connect() {
    m_callUp = true;
    m_ringing = false;
    m_mode = Mode::Online;
    m_plus = 0;
    // The guard time starts at the connection, so "+++" sent right after CONNECT is plain data.
    m_lastComputerByte = m_clock.nowMs();
    result("CONNECT " + std::to_string(m_opt.connectSpeed), 1);
}

// Sends no result and leaves m_line and m_plus to the caller.
void HayesModem::hangUp() {
    ++m_gen;
    m_callUp = false;
    m_ringing = false;
    m_mode = Mode::Command;
}

void HayesModem::dtrDropped() {
    hangUp();
    m_line.clear();
    m_plus = 0;
    scheduleCall();
}

void HayesModem::incomingCall() {
    if (m_callUp || m_ringing || m_mode != Mode::Command) return;
    m_ringing = true;
    m_rings = 0;
    ring(++m_gen);
}

void HayesModem::ring(uint64_t gen) {
    if (gen != m_gen || !m_ringing) return;
    ++m_rings;
    result("RING", 2);
    // With S0 = 2 the answer starts at the second RING. In Dialling mode a key can still abort it,
    // by bumping m_gen before the 200 ms are over.
    if (m_s[0] > 0 && m_rings >= m_s[0]) {
        m_ringing = false;
        m_mode = Mode::Dialling;
        m_clock.schedule(200, [this, gen] {
            if (gen == m_gen) connect();
        });
        return;
    }
    if (m_rings >= m_opt.maxRings) {
        m_ringing = false;
        scheduleCall();
        return;
    }
    m_clock.schedule(m_opt.ringIntervalMs, [this, gen] { ring(gen); });
}

void HayesModem::scheduleCall() {
    if (m_opt.callAfterMs < 0 || m_callUp || m_ringing) return;
    // Each new timer outdates the one before, so the wait counts from the latest command.
    const uint64_t callGen = ++m_callGen;
    m_clock.schedule(m_opt.callAfterMs, [this, callGen] {
        if (callGen == m_callGen) incomingCall();
    });
}

}  // namespace nvx::sim
