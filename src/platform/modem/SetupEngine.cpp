/*
 * Walks a modem through its set-up as a state machine that is fed from outside. After start()
 * loads the steps, advance() alternates between queuing a command in m_output and looking for its
 * answer among the lines LineSplitter has cut from the received bytes. An OK moves m_command and
 * m_step on through nextCommand(). A refusal, a passed deadline or fail() changes m_result, and
 * advance() then does nothing until the next start().
 */
#include "platform/modem/SetupEngine.h"

#include <algorithm>
#include <cctype>

namespace nvx::platform::modem {

namespace {
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    // A non-blank character exists by now, so the backward search cannot miss. For "  ATZ " b is 2
    // and the last match 4, which gives a length of 3.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
bool startsWithAt(const std::string& line) {
    return line.size() >= 2 && std::toupper(static_cast<unsigned char>(line[0])) == 'A' &&
           std::toupper(static_cast<unsigned char>(line[1])) == 'T';
}
}  // namespace

std::vector<std::string> splitCommands(const std::string& stored) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        std::string c = trimmed(cur);
        if (!c.empty()) out.push_back(c);
        cur.clear();
    };
    for (char c : stored) {
        if (c == '|' || c == '\r' || c == '\n')
            flush();
        else if (c != '~')
            cur += c;
    }
    // The last command may lack a terminator. After "ATZ|" the text left over is empty, and flush
    // drops it.
    flush();
    return out;
}

// A reply may arrive in pieces, so m_partial keeps the unfinished line between calls. In a CR LF
// pair the CR ends the line and the LF finds nothing to add.
void LineSplitter::push(std::string_view bytes) {
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            std::string line = trimmed(m_partial);
            m_partial.clear();
            if (!line.empty()) m_lines.push_back(line);
        } else if (c != '\0') {
            m_partial += c;
        }
    }
}

std::string LineSplitter::pop() {
    std::string l = std::move(m_lines.front());
    m_lines.pop_front();
    return l;
}

void LineSplitter::clear() {
    m_partial.clear();
    m_lines.clear();
}

void SetupEngine::start(std::vector<SetupStep> steps, int64_t) {
    m_steps.clear();
    // A step without commands must not get in, because advance() indexes commands[m_command]
    // unchecked.
    for (auto& s : steps)
        if (!s.commands.empty()) m_steps.push_back(std::move(s));
    m_step = m_command = 0;
    m_waiting = false;
    m_output.clear();
    m_lines.clear();
    m_lastCommand.clear();
    m_answeredOk = false;
    m_strayLine.clear();
    if (m_steps.empty()) {
        m_state = 0;
        m_result = SetupResult::Done;
        return;
    }
    m_state = m_steps[0].code;
    m_result = SetupResult::Running;
}

bool SetupEngine::advance(int64_t nowMs) {
    if (!running()) return false;
    if (!m_waiting) {
        // The modem is idle: send the step's next command and wait for it.
        m_lastCommand = m_steps[m_step].commands[m_command];
        m_output += m_lastCommand + "\r";
        m_waiting = true;
        m_deadline = nowMs + m_timeoutMs;
        m_state = m_steps[m_step].code + 1;
        return true;
    }
    // Lines are read before the deadline is checked, so an OK that has already arrived counts even
    // when this call comes late.
    while (m_lines.hasLine()) {
        const std::string line = m_lines.pop();
        std::string upper = line;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (startsWithAt(upper)) continue;  // our own command, echoed
        // The digits are the numeric forms of the same Hayes result codes.
        if (upper == "OK" || upper == "0") {
            m_answeredOk = true;
            nextCommand();
            return true;
        }
        if (upper == "ERROR" || upper == "4") {
            m_waiting = false;
            m_result = SetupResult::Refused;
            return true;
        }
        // Anything else (a RING, a stray result) is not the answer.
        m_strayLine = line;
    }
    if (nowMs >= m_deadline) {
        m_waiting = false;
        m_result = SetupResult::NoAnswer;
        return true;
    }
    return false;
}

// With one command under code 100 and two under 200, m_state runs 100, 101, 200, 201, 200, 201. It
// stays at 201 when the result becomes Done.
void SetupEngine::nextCommand() {
    m_waiting = false;
    if (++m_command < m_steps[m_step].commands.size()) {
        m_state = m_steps[m_step].code;
        return;
    }
    m_command = 0;
    if (++m_step < m_steps.size()) {
        m_state = m_steps[m_step].code;
        return;
    }
    m_result = SetupResult::Done;
}

void SetupEngine::fail(int result) {
    m_waiting = false;
    m_result = result;
}

std::string SetupEngine::takeOutput() {
    std::string out;
    out.swap(m_output);
    return out;
}

}  // namespace nvx::platform::modem
