// Drives a Hayes-compatible modem through its set-up: a list of steps
// (reset, initialisation, flow control, compression, error control,
// auto-answer), each one or more AT commands that the modem must answer
// with "OK" within a time-out.
//
// The engine does no I/O and reads no clock: the owner pushes the modem's
// bytes in with receive(), passes the time in with advance(), and writes
// whatever takeOutput() returns to the port. Each advance() makes at most
// one transition, so an owner that reports the state after every call
// shows each step.
//
// States: a step's code (100, 200, ...) while its command is about to go
// out, the code + 1 while the engine waits for the modem's answer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace nvx::platform::modem {

struct SetupStep {
    int code = 0;                       // 100, 200, ..., 600
    std::vector<std::string> commands;  // sent in turn, each waits for OK
};

// Results of a set-up (and of ComSetModem_Start / ComSetModem_Next).
namespace SetupResult {
constexpr int Done = 0;
constexpr int Running = 5;
constexpr int NoAnswer = -1;    // the modem did not answer a command in time
constexpr int Refused = -2;     // the modem answered ERROR
constexpr int PortClosed = -3;  // the port is not open (or a write failed)
}  // namespace SetupResult

// The commands of a stored command string: '|' ends a command (a carriage
// return), '~' is a pause the modem needs no help with. "ATZ|" -> {"ATZ"};
// "AT&F|AT&C1" -> {"AT&F", "AT&C1"}; blanks around commands are dropped.
std::vector<std::string> splitCommands(const std::string& stored);

// Reply lines of a modem, taken from the bytes as they arrive.
class LineSplitter {
public:
    void push(std::string_view bytes);
    bool hasLine() const { return !m_lines.empty(); }
    std::string pop();
    void clear();

private:
    std::string m_partial;
    std::deque<std::string> m_lines;
};

class SetupEngine {
public:
    explicit SetupEngine(int commandTimeoutMs = 3000) : m_timeoutMs(commandTimeoutMs) {}

    void start(std::vector<SetupStep> steps, int64_t nowMs);
    void receive(std::string_view bytes) { m_lines.push(bytes); }
    // One transition at most: send the next command, take the answer to the
    // last one, or give up when its time is over. True when the state changed.
    bool advance(int64_t nowMs);
    // Fail at once (the port went away).
    void fail(int result);
    std::string takeOutput();

    int state() const { return m_state; }
    int result() const { return m_result; }
    bool running() const { return m_result == SetupResult::Running; }
    // The command waiting for an answer, and the last line the modem sent.
    const std::string& lastCommand() const { return m_lastCommand; }
    // Whether any command of this set-up was answered OK, and the last line
    // that answered none (what a device that is not a modem says instead).
    bool answeredOk() const { return m_answeredOk; }
    const std::string& strayLine() const { return m_strayLine; }

private:
    void nextCommand();

    int m_timeoutMs;
    std::vector<SetupStep> m_steps;
    size_t m_step = 0, m_command = 0;
    bool m_waiting = false;
    int64_t m_deadline = 0;
    int m_state = 0;
    int m_result = SetupResult::Done;
    std::string m_output;
    std::string m_lastCommand;
    bool m_answeredOk = false;
    std::string m_strayLine;
    LineSplitter m_lines;
};

}  // namespace nvx::platform::modem
