// A simulated Hayes-compatible modem between the computer and the
// simulated cycler, on the owner's clock (virtual in tests, real in
// nvx-cycler-sim --modem).
//
// Command mode: "AT" lines ended by CR, echoed while E1, answered "OK" or
// "ERROR" (or 0 / 4 after ATV0). Understood: Z, &F, E, V, Q, L, M, X, I,
// &C &D &K (and any other &x), %C, \N, S<n>=<v> and S<n>?, D (ATDT/ATDP
// with the number), A, H, O. Dialling gives the configured outcome after a
// delay: "CONNECT <speed>" (the call is then up and the line is online),
// "BUSY", "NO ANSWER", "NO DIALTONE" or "NO CARRIER". Any byte from the
// computer while a dial is under way aborts it ("NO CARRIER").
//
// Online: bytes pass between the computer and the cycler as on a cable.
// "+++" with a second of silence before and after returns to command mode
// with the call still up (ATO goes back online, ATH hangs up).
//
// An incoming call (incomingCall(), or callAfterMs once the modem has been
// idle that long after its last command) sends "RING" every ring
// interval; the modem answers after S0 rings when S0 > 0, or on ATA.
// Dropping DTR (the computer closing the port) hangs up at once.
#pragma once

#include <functional>
#include <string>

#include "sim/CyclerSim.h"

namespace nvx::sim {

enum class DialOutcome { Connect, Busy, NoAnswer, NoDialtone, NoCarrier };

struct ModemOptions {
    std::string number;        // empty: every number answers; else only this one
    int answerAfterRings = 1;  // rings the called cycler lets pass before it answers
    DialOutcome outcome = DialOutcome::Connect;
    int dialDelayMs = 300;  // dialling and the network, before the first ring
    int ringIntervalMs = 500;
    int connectSpeed = 9600;
    int guardMs = 1000;    // silence around "+++"
    int callAfterMs = -1;  // >= 0: the cycler calls this long after the last command
    int maxRings = 10;     // an unanswered incoming call ends after this many
};

class HayesModem {
public:
    using Sink = std::function<void(const std::string&)>;
    HayesModem(ModemOptions opt, SimClock clock);

    void setToComputer(Sink s) { m_toComputer = std::move(s); }
    void setToCycler(Sink s) { m_toCycler = std::move(s); }

    void fromComputer(const std::string& bytes);
    void fromCycler(const std::string& bytes);
    void incomingCall();
    // The computer dropped DTR (closed the port): hang up, command mode.
    void dtrDropped();

    bool online() const { return m_mode == Mode::Online; }
    bool callUp() const { return m_callUp; }
    int sRegister(int n) const { return n >= 0 && n < 16 ? m_s[n] : 0; }
    bool echo() const { return m_echo; }

private:
    enum class Mode { Command, Dialling, Online };
    void commandByte(char c);
    void commandLine(const std::string& line);
    void dial(const std::string& number);
    void dialOutcome(uint64_t gen);
    void connect();
    void hangUp();
    void ring(uint64_t gen);
    void scheduleCall();
    void result(const std::string& verbose, int code);
    void reset();
    void send(const std::string& s) {
        if (m_toComputer && !s.empty()) m_toComputer(s);
    }

    ModemOptions m_opt;
    SimClock m_clock;
    Sink m_toComputer, m_toCycler;
    Mode m_mode = Mode::Command;
    bool m_callUp = false;
    bool m_echo = true, m_verbose = true, m_quiet = false;
    int m_s[16] = {};
    std::string m_line;
    uint64_t m_gen = 0;  // bumps on every hang-up / new call: stale timers do nothing
    bool m_ringing = false;
    int m_rings = 0;
    int64_t m_lastComputerByte = -1000000;
    int m_plus = 0;
    int64_t m_plusAt = 0;
    uint64_t m_callGen = 0;
    std::string m_dialled;
};

}  // namespace nvx::sim
