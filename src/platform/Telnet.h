// The telnet side of a terminal server's serial port: the byte stream
// between this program and a telnet port that carries a serial line and
// its settings (the com port control option).
//
// TelnetCodec is a pure state machine: the server's bytes go in, the
// serial line's data, the answers owed to the server and what the server
// said about the line come out. It offers binary mode both ways and the
// com port option, refuses every other option once, undoubles IAC in the
// data and doubles it on the way out. A server that talks nonsense is
// bounded: an option subnegotiation longer than kMaxSubnegotiation bytes
// ends the session with a message instead of growing a buffer.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Serial.h"

namespace nvx::platform::telnet {

// Telnet commands.
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;

// Options.
constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

// Com port commands from the client; the server answers each with the
// same code plus kServerOffset and the value it put in place.
namespace comport {
constexpr uint8_t kSetBaudRate = 1;
constexpr uint8_t kSetDataSize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLineState = 6;
constexpr uint8_t kNotifyModemState = 7;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kServerOffset = 100;

// SET-CONTROL values.
constexpr uint8_t kFlowNone = 1;
constexpr uint8_t kFlowXonXoff = 2;
constexpr uint8_t kFlowHardware = 3;
constexpr uint8_t kDtrOn = 8;
constexpr uint8_t kDtrOff = 9;
constexpr uint8_t kRtsOn = 11;
constexpr uint8_t kRtsOff = 12;

// PURGE-DATA values.
constexpr uint8_t kPurgeReceive = 1;
}  // namespace comport

constexpr size_t kMaxSubnegotiation = 1024;

// What the server said the line is set to: the answer to one com port
// command (`command` is the client's code, 1..12).
struct ComPortAnswer {
    uint8_t command = 0;
    std::string value;
};

class TelnetCodec {
public:
    // The offers that open the session: binary both ways, no go-ahead,
    // and (for a com port) that we will send com port commands.
    std::string start(bool comPort);

    // Take the server's bytes: the line's data is appended to `data`, the
    // answers owed to the server to `reply`.
    void feed(const char* bytes, size_t n, std::string& data, std::string& reply);

    // The server agreed to com port commands (DO COM-PORT) / refused them.
    bool comPortAccepted() const { return m_localOn[kComPort]; }
    bool comPortRefused() const { return m_comPortRefused; }
    // Answers to com port commands since the last call.
    std::vector<ComPortAnswer> takeAnswers();
    // The last line and modem states the server reported (0 before any).
    uint8_t lineState() const { return m_lineState; }
    uint8_t modemState() const { return m_modemState; }
    // Why the session cannot go on (the server broke the protocol); empty
    // while it is sound. Nothing more is taken once it is set.
    const std::string& failure() const { return m_failure; }

    // Data for the line, with IAC doubled.
    static std::string escape(const char* bytes, size_t n);
    static std::string escape(const std::string& s) { return escape(s.data(), s.size()); }
    // One com port command with its value.
    static std::string comPortCommand(uint8_t command, const std::string& value);
    static std::string comPortCommand(uint8_t command, uint8_t value) {
        return comPortCommand(command, std::string(1, static_cast<char>(value)));
    }
    // The commands that set a line: speed, data bits, parity, stop bits,
    // flow control, in the order servers expect them.
    static std::string lineCommands(const LineSettings& line);
    static std::string speedValue(int bps);
    static uint8_t flowValue(int flowCode);

private:
    enum class State { Data, Iac, Option, Sub, SubIac, Failed };
    void option(uint8_t verb, uint8_t opt, std::string& reply);
    void subnegotiation();
    bool addToSubnegotiation(uint8_t b);  // false once it is too long
    static bool supported(uint8_t opt) {
        return opt == kBinary || opt == kSuppressGoAhead || opt == kComPort;
    }

    State m_state = State::Data;
    uint8_t m_verb = 0;
    std::string m_sub;
    std::bitset<256> m_localOn, m_remoteOn;            // WILL we / WILL they, agreed
    std::bitset<256> m_localAsked, m_remoteAsked;      // offered and not answered yet
    std::bitset<256> m_refusedLocal, m_refusedRemote;  // refused already (no loops)
    bool m_comPortRefused = false;
    std::vector<ComPortAnswer> m_answers;
    uint8_t m_lineState = 0;
    uint8_t m_modemState = 0;
    std::string m_failure;
};

}  // namespace nvx::platform::telnet
