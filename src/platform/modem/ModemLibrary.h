// The serial library's modem operations: the set-up of a Hayes-compatible
// modem on a port the library holds (ComSetModem_Start, ComSetModem_Next,
// ComGetModem_State), the dial string and the dial (CSetModemParmDialStr,
// CSetModemInitStr, CSetModemParmDialTime, ComDial), and the clock the
// program times its waits with (ComGetCurrentTime, milliseconds).
//
// The set-up runs a SetupEngine over the port: its commands go out with
// ComPuts, the modem's answers are taken from the port's receive buffer.
// ComSetModem_Next makes one step of progress; when there is none to make
// yet it waits a few tens of milliseconds on the event loop, so a caller
// that loops on it does not spin.
//
// The steps and their state codes, in the order they run:
//   100/101 reset   200/201 initialisation   400/401 flow control
//   300/301 compression   500/501 error control   600/601 auto-answer
// (code while the command goes out / code + 1 while the modem's OK is
// awaited). The flags of ComSetModem_Start choose the "on" or "off" command
// of the four flagged steps from the modem database; the reset and
// initialisation flags run or skip those steps.
//
// With a log file name, every command, answer and state goes to that file
// under the log folder ($XDG_STATE_HOME/nvx).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/modem/ModemDatabase.h"
#include "platform/modem/SetupEngine.h"

namespace nvx::platform {
class EventLoop;
class SerialLibrary;
}  // namespace nvx::platform

namespace nvx::platform::modem {

class ModemLibrary {
public:
    // `resolve` turns the database's bare file name into a path.
    using Resolver = std::function<std::string(const std::string& fileName)>;
    ModemLibrary(SerialLibrary& serial, EventLoop& loop, Resolver resolve);

    void setLogFolder(const std::string& folder) { m_logFolder = folder; }
    const std::string& logFolder() const { return m_logFolder; }
    // How long ComSetModem_Next waits when there is nothing to do yet.
    static constexpr int kPollMs = 20;

    void CSetModemParmDialStr(int port, const std::string& prefix);  // "ATDT" or "ATDP"
    // Adds an initialisation string for the next set-up of the port; the
    // strings are sent in the order given (instead of the database's).
    void CSetModemInitStr(int port, const std::string& init);
    // Seconds the modem waits for a carrier after dialling (S7); 0 leaves
    // the modem's own setting.
    void CSetModemParmDialTime(int port, int seconds);
    // Sends the dial command; false when it could not be written.
    bool ComDial(int port, const std::string& number);

    int ComSetModem_Start(int port, const std::string& databaseFile, const std::string& modemName,
                          int reset, int init, int compression, int flow, int errorControl,
                          int autoAnswer, const std::string& logFile);
    int ComSetModem_Next(int port);
    int ComGetModem_State(int port) const;
    // After a set-up: whether the device answered any command with OK (a
    // modem, even one that refused a command, does; a device that is not a
    // modem, or none at all, does not), and the last line it sent that
    // answered nothing.
    bool setupAnsweredOk(int port) const;
    std::string setupStrayLine(int port) const;
    std::string setupLastCommand(int port) const;
    int32_t ComGetCurrentTime() const;

    // Runs a whole set-up to its end (for the telephony layer); returns the result.
    int runSetup(int port, const std::vector<SetupStep>& steps, int timeoutMs,
                 const std::string& logFile);
    // The entry a name resolves to (the generic one when unknown).
    Lookup lookUp(const std::string& databaseFile, const std::string& modemName) const;
    void log(int port, const std::string& text);

private:
    struct PortModem {
        std::string dialPrefix = "ATDT";
        std::vector<std::string> init;
        int dialSeconds = 0;
        SetupEngine engine;
        std::string logPath;
        int loggedState = -1;
    };
    PortModem& at(int port) { return m_ports[port]; }
    void beginSetup(int port, std::vector<SetupStep> steps, int timeoutMs,
                    const std::string& logFile);
    bool pump(int port);

    SerialLibrary& m_serial;
    EventLoop& m_loop;
    Resolver m_resolve;
    std::string m_logFolder;
    std::map<int, PortModem> m_ports;
};

}  // namespace nvx::platform::modem
