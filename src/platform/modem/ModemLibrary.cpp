/*
 * Drives the set-up of a modem step by step and sends the dial command, with separate state for
 * each port. ComSetModem_Start() turns flags and database entry into a list of steps and hands it
 * to beginSetup(), which starts a fresh engine; ComSetModem_Next() then has pump() carry bytes
 * between engine and port until there is a result. runSetup() does the same in one blocking call
 * with steps given by the caller.
 */
#include "platform/modem/ModemLibrary.h"

#include <filesystem>
#include <fstream>

#include "platform/EventLoop.h"
#include "platform/HostPath.h"
#include "platform/Paths.h"
#include "platform/Serial.h"

namespace nvx::platform::modem {

ModemLibrary::ModemLibrary(SerialLibrary& serial, EventLoop& loop, Resolver resolve)
    : m_serial(serial),
      m_loop(loop),
      m_resolve(std::move(resolve)),
      m_logFolder(userStateHome() + "/nvx") {}

void ModemLibrary::CSetModemParmDialStr(int port, const std::string& prefix) {
    at(port).dialPrefix = prefix;
}

void ModemLibrary::CSetModemInitStr(int port, const std::string& init) {
    // Strings pile up here until the next ComSetModem_Start() takes and clears them.
    at(port).init.push_back(init);
}

void ModemLibrary::CSetModemParmDialTime(int port, int seconds) { at(port).dialSeconds = seconds; }

bool ModemLibrary::ComDial(int port, const std::string& number) {
    auto& m = at(port);
    std::string cmd = m.dialPrefix;
    // The S7 setting goes into the same command line, so the prefix gives up its first two
    // characters, the "AT": with 45 seconds, "ATDT" becomes "ATS7=45DT" before the number is
    // added. The prefix must have at least two characters here, as substr(2) throws on a shorter
    // one.
    if (m.dialSeconds > 0) cmd = "ATS7=" + std::to_string(m.dialSeconds) + cmd.substr(2);
    cmd += number;
    log(port, "-> " + cmd);
    return m_serial.ComPuts(port, cmd + "\r") == 1;
}

Lookup ModemLibrary::lookUp(const std::string& databaseFile, const std::string& modemName) const {
    return lookUpModem(m_resolve ? m_resolve(databaseFile) : databaseFile, modemName);
}

int ModemLibrary::ComSetModem_Start(int port, const std::string& databaseFile,
                                    const std::string& modemName, int reset, int init,
                                    int compression, int flow, int errorControl, int autoAnswer,
                                    const std::string& logFile) {
    auto& m = at(port);
    // Set before the lookup so that the lines logged below already go to this set-up's file.
    m.logPath = logFile.empty() ? std::string() : m_logFolder + "/" + logFile;
    const Lookup found = lookUp(databaseFile, modemName);
    log(port, "set-up of modem \"" + modemName + "\" on port " + std::to_string(port));
    if (!found.fallback.empty()) log(port, found.fallback);

    const ModemEntry& e = found.entry;
    std::vector<std::string> inits;
    for (const auto& s : m.init) {
        auto parts = splitCommands(s);
        inits.insert(inits.end(), parts.begin(), parts.end());
    }
    // Cleared even when the init flag is 0, so strings given for a skipped step do not turn up in
    // a later set-up.
    m.init.clear();  // given for this set-up only
    if (inits.empty()) inits = splitCommands(e.init);

    std::vector<SetupStep> steps;
    if (reset) steps.push_back({100, splitCommands(e.reset)});
    if (init) steps.push_back({200, inits});
    // Steps run in the order of the list, not of their codes: flow control (400) comes before
    // compression (300).
    steps.push_back({400, splitCommands(flow ? e.flowOn : e.flowOff)});
    steps.push_back({300, splitCommands(compression ? e.compressionOn : e.compressionOff)});
    steps.push_back({500, splitCommands(errorControl ? e.errorControlOn : e.errorControlOff)});
    steps.push_back({600, splitCommands(autoAnswer ? e.autoAnswerOn : e.autoAnswerOff)});
    beginSetup(port, std::move(steps), e.timeoutMs, logFile);
    // A port that is not open has already ended the engine, so the caller gets that result at
    // once.
    return m.engine.running() ? SetupResult::Running : m.engine.result();
}

void ModemLibrary::beginSetup(int port, std::vector<SetupStep> steps, int timeoutMs,
                              const std::string& logFile) {
    auto& m = at(port);
    m.logPath = logFile.empty() ? std::string() : m_logFolder + "/" + logFile;
    // A new engine drops whatever an earlier set-up on this port left behind.
    m.engine = SetupEngine(timeoutMs);
    m.engine.start(std::move(steps), m_loop.nowMs());
    // loggedState holds the last state written to the log: -1 means none yet, -2 that the final
    // result has been written.
    m.loggedState = -1;
    if (!m_serial.isOpen(port)) {
        log(port, "port " + std::to_string(port) + " is not open");
        m.engine.fail(SetupResult::PortClosed);
        return;
    }
    // Whatever the modem said before belongs to no command of ours.
    if (auto* rx = m_serial.receiveBuffer(port)) rx->clear();
}

// Moves the modem's answers into the engine and makes one step; false when
// nothing could be done yet.
bool ModemLibrary::pump(int port) {
    auto& m = at(port);
    RxBuffer* rx = m_serial.receiveBuffer(port);
    // The port has gone away during the set-up. Returning true keeps ComSetModem_Next() from
    // sleeping over an engine that has ended.
    if (!rx) {
        m.engine.fail(SetupResult::PortClosed);
        return true;
    }
    // Answers go in before the engine advances, so this step can act on them; its output is
    // fetched afterwards, since advancing may produce the next command.
    const std::string in = rx->take(4096, 0);
    if (!in.empty()) {
        m.engine.receive(in);
        log(port, "<- " + in);
    }
    const bool changed = m.engine.advance(m_loop.nowMs());
    const std::string out = m.engine.takeOutput();
    if (!out.empty()) {
        log(port, "-> " + out);
        if (m_serial.ComPuts(port, out) != 1) m.engine.fail(SetupResult::PortClosed);
    }
    if (m.engine.state() != m.loggedState) {
        m.loggedState = m.engine.state();
        log(port, "state " + std::to_string(m.loggedState));
    }
    return changed;
}

int ModemLibrary::ComSetModem_Next(int port) {
    auto& m = at(port);
    // One call waits at most once, for kPollMs, and then tries again; if there is still nothing to
    // do, the caller gets Running and calls again.
    if (m.engine.running() && !pump(port)) {
        m_loop.sleep(kPollMs);
        if (m.engine.running()) pump(port);
    }
    if (!m.engine.running()) {
        const int r = m.engine.result();
        // The outcome is logged once; further calls return the same result without another line.
        if (m.loggedState != -2) {
            log(port, r == SetupResult::Done       ? std::string("set-up complete")
                      : r == SetupResult::NoAnswer ? "no answer to " + m.engine.lastCommand()
                      : r == SetupResult::Refused  ? "ERROR for " + m.engine.lastCommand()
                                                   : std::string("the port is not open"));
            m.loggedState = -2;
        }
        return r;
    }
    return SetupResult::Running;
}

int ModemLibrary::ComGetModem_State(int port) const {
    // Uses find() rather than at(), so asking about a port that was never used gives 0 and adds no
    // entry.
    auto it = m_ports.find(port);
    return it == m_ports.end() ? 0 : it->second.engine.state();
}

bool ModemLibrary::setupAnsweredOk(int port) const {
    auto it = m_ports.find(port);
    return it != m_ports.end() && it->second.engine.answeredOk();
}

std::string ModemLibrary::setupStrayLine(int port) const {
    auto it = m_ports.find(port);
    return it == m_ports.end() ? std::string() : it->second.engine.strayLine();
}

std::string ModemLibrary::setupLastCommand(int port) const {
    auto it = m_ports.find(port);
    return it == m_ports.end() ? std::string() : it->second.engine.lastCommand();
}

// Only 32 bits are kept, so the value fits up to 2147483647 ms, about 24.8 days on the loop's
// clock.
int32_t ModemLibrary::ComGetCurrentTime() const { return static_cast<int32_t>(m_loop.nowMs()); }

int ModemLibrary::runSetup(int port, const std::vector<SetupStep>& steps, int timeoutMs,
                           const std::string& logFile) {
    beginSetup(port, steps, timeoutMs, logFile);
    // When beginSetup() failed, its result is returned without a single call of
    // ComSetModem_Next().
    int r = at(port).engine.running() ? SetupResult::Running : at(port).engine.result();
    while (r == SetupResult::Running) r = ComSetModem_Next(port);
    return r;
}

void ModemLibrary::log(int port, const std::string& text) {
    auto it = m_ports.find(port);
    // Does nothing until the port has an entry with a log path, so a set-up without a log file
    // name writes nothing.
    if (it == m_ports.end() || it->second.logPath.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(fsPath(it->second.logPath).parent_path(), ec);
    // Opened for appending and closed again for each entry, so successive set-ups add to the same
    // file.
    std::ofstream out(fsPath(it->second.logPath), std::ios::app | std::ios::binary);
    std::string shown;
    for (char c : text) {
        // Line ends are spelled out so that one entry stays on one line: a command sent as ATZ and
        // a carriage return shows as ATZ\r.
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    }
    out << m_loop.nowMs() << " " << shown << "\n";
}

}  // namespace nvx::platform::modem
