// The telephony service: named modems that the program dials out on or
// sets to answer, each giving a port that the serial library then serves
// like any other.
//
// The modems are listed in nvx.ini:
//
//   [Modems]
//   Office=/dev/ttyUSB1
//   Lab=/dev/ttyACM0
//
// The n-th modem of the list is served as port 90 + n (91 to 99; AppConfig
// maps those port numbers to the listed devices). Each modem is driven
// through the same set-up as the modem modes (ModemLibrary): reset,
// initialisation, auto-answer off (the service answers itself, after the
// ring count it was given).
//
// Dialling waits for the modem's verdict while letting window events run
// (the caller's `idle` hook) and polling every few tens of milliseconds;
// the caller's `cancelled` hook ends the wait. Results of ComTAPI_Connect:
// the port number, or
//   -1 the modem is already in use by this service   -2 no modem listed
//   -3 the name is not listed                         -5 other open failure
//   -14 the device is held by another program         -15 the modem refused a command
//   -16 the device cannot be used (missing, no permission)
//   -17 the modem refused the dial                    -20 no answer from the modem
//   -24 BUSY   -25 NO ANSWER   -27 NO DIALTONE   -28 NO CARRIER   -29 cancelled
// Answer states: 101 waiting for RING, 102 ringing, 103 ring count reached
// (ATA sent), 104 accepting, 105 connected; a negative state is the code
// above for an answer that could not be started.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/modem/ModemLibrary.h"

namespace nvx::platform {
class EventLoop;
class SerialLibrary;
}  // namespace nvx::platform

namespace nvx::platform::modem {

namespace TapiCode {
constexpr int AlreadyOpen = -1;
constexpr int NoDevices = -2;
constexpr int NoMatch = -3;
constexpr int ConnectFailure = -5;
constexpr int LineInUse = -14;
constexpr int LineError = -15;
constexpr int LineNotUsable = -16;
constexpr int DialFailure = -17;
constexpr int Timeout = -20;
constexpr int Busy = -24;
constexpr int NoAnswer = -25;
constexpr int NoDialTone = -27;
constexpr int NoConnection = -28;
constexpr int Cancelled = -29;
}  // namespace TapiCode

constexpr int kFirstTelephonyPort = 91;

class Telephony {
public:
    // `modems` returns the [Modems] list (name, device) in file order.
    using ModemList = std::function<std::vector<std::pair<std::string, std::string>>()>;
    Telephony(SerialLibrary& serial, EventLoop& loop, ModemLibrary& modems, ModemList list);

    // Hooks for the waits: run window events; has the user cancelled?
    void setIdle(std::function<void()> fn) { m_idle = std::move(fn); }
    void setCancelled(std::function<bool()> fn) { m_cancelled = std::move(fn); }
    // How long a dial may take before it counts as a time-out.
    void setDialTimeoutMs(int ms) { m_dialTimeoutMs = ms; }
    static constexpr int kPollMs = 25;

    void ComTAPI_INIT(const std::string& logFile);
    void Com_TAPI_Shutdown();
    void ComTAPI_Disconnect(const std::string& device);
    int ComTAPI_Connect(const std::string& device, const std::string& number,
                        const std::string& toneOrPulse);
    void ComTAPI_AutoAnswer(const std::string& device, int rings);
    int ComTAPI_GetAutoAnswerState(const std::string& device);
    int ComTAPI_GetAutoAnswer_ConnectPort(const std::string& device);

    bool initialised() const { return m_initialised; }

private:
    enum class Use { Idle, Dialling, Answering, Connected };
    struct Line {
        int port = 0;
        Use use = Use::Idle;
        int state = 0;
        int rings = 0, ringsWanted = 2;
        std::string partial;
    };
    // Port of a listed modem (0 with `code` set when there is none).
    int portOf(const std::string& device, int& code);
    // Open the modem's port and set the modem up; 0 or a TapiCode.
    int openAndSetUp(int port);
    // The next complete line the modem sent, taking no byte beyond it.
    bool readLine(Line& line, std::string& out);
    void log(const std::string& text);

    SerialLibrary& m_serial;
    EventLoop& m_loop;
    ModemLibrary& m_modems;
    ModemList m_list;
    std::function<void()> m_idle;
    std::function<bool()> m_cancelled;
    int m_dialTimeoutMs = 60000;
    bool m_initialised = false;
    std::string m_logPath, m_logName;
    std::map<std::string, int> m_failed;  // devices whose answer could not start
    std::map<int, Line> m_lines;
};

}  // namespace nvx::platform::modem
