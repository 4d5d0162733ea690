// Plain-text send with line pacing, and capture to a file (see Engine.h).
#include "platform/transfer/ascii/Engine.h"

#include <algorithm>
#include <utility>

namespace nvx::platform::transfer::ascii {

namespace {

constexpr size_t kPiece = 4096;  // most output produced at once
constexpr size_t kRead = 4096;

}  // namespace

Engine::Engine(Role role, Settings settings) : m_role(role), m_settings(std::move(settings)) {
    m_settings.lineDelayMs = std::max(0, m_settings.lineDelayMs);
    if (m_settings.receiveName.empty()) m_settings.receiveName = "capture.txt";
}

void Engine::finish(Outcome outcome, int code, const std::string& why) {
    if (finished()) return;
    m_outcome = outcome;
    m_reason = why;
    if (code != ErrorNo::None) m_stats.lastError = code;
    m_out.clear();
    m_nextAt = -1;
}

void Engine::start(int64_t nowMs) {
    if (m_started || finished()) return;
    m_started = true;
    if (m_role == Role::Send) {
        if (!m_source) return finish(Outcome::Failed, ErrorNo::FileError, "No file to send");
        m_stats.fileName = m_source->name();
        m_stats.total = std::max<int64_t>(0, m_source->size());
        m_nextAt = nowMs;
        produce();
        return;
    }
    if (!m_sink)
        return finish(Outcome::Failed, ErrorNo::FileError, "No place for the captured text");
    const std::string name = confineName(m_settings.receiveName);
    m_stats.fileName = name;
    if (!m_sink->open(name))
        return finish(Outcome::Failed, ErrorNo::FileError, "Cannot create " + name);
    m_open = true;
}

void Engine::receive(const char* data, size_t n, int64_t nowMs) {
    (void)nowMs;
    // A sender ignores whatever the peer says (an echo, a prompt).
    if (m_role == Role::Send || !m_open || finished() || n == 0) return;
    if (!m_sink->write(data, n)) {
        m_open = false;
        m_sink->close(false);
        return finish(Outcome::Failed, ErrorNo::FileError,
                      "Cannot write " + m_stats.fileName + "; the capture is lost");
    }
    m_stats.bytes += static_cast<int64_t>(n);
}

void Engine::tick(int64_t nowMs) {
    if (m_role != Role::Send || finished() || m_unwritten || m_nextAt < 0) return;
    if (nowMs >= m_nextAt) produce();
}

void Engine::abort(int64_t nowMs) {
    (void)nowMs;
    if (finished()) return;
    if (m_role == Role::Send || !m_open)
        return finish(Outcome::Aborted, ErrorNo::Aborted, "Cancelled");
    // The user ends a capture: that is its only successful end.
    m_open = false;
    if (!m_sink->close(true))
        return finish(Outcome::Failed, ErrorNo::FileError, "Cannot store " + m_stats.fileName);
    m_stats.filesDone = 1;
    finish(Outcome::Success, ErrorNo::None, {});
}

void Engine::lineFailed(const std::string& why) {
    if (finished()) return;
    if (m_open) {
        // What was captured before the line went is still the user's text.
        m_open = false;
        const bool kept = m_sink->close(true);
        return finish(Outcome::Failed, ErrorNo::LineError,
                      kept ? why + "; what arrived is kept in " + m_stats.fileName : why);
    }
    finish(Outcome::Failed, ErrorNo::LineError, why);
}

std::string Engine::takeOutput() { return std::exchange(m_out, std::string()); }

void Engine::written(int64_t nowMs) {
    if (finished() || !m_unwritten) return;
    m_unwritten = false;
    m_stats.bytes = m_pieceConsumed;
    if (m_eof && m_pos >= m_buf.size() && !m_lineOpen) {
        m_stats.filesDone = 1;
        return finish(Outcome::Success, ErrorNo::None, {});
    }
    m_nextAt = nowMs + (m_pieceEndsLine ? m_settings.lineDelayMs : 0);
}

int64_t Engine::nextDeadline() const {
    if (finished() || m_unwritten) return -1;
    return m_nextAt;
}

// Whether a byte of the file waits in m_buf, reading more when needed.
// False at the end of the file and after a read error (which fails).
bool Engine::fill() {
    if (m_pos < m_buf.size()) return true;
    if (m_eof) return false;
    m_buf.resize(kRead);
    m_pos = 0;
    const long n = m_source->read(m_buf.data(), kRead);
    if (n < 0) {
        m_buf.clear();
        m_eof = true;
        finish(Outcome::Failed, ErrorNo::FileError, "Cannot read " + m_stats.fileName);
        return false;
    }
    m_buf.resize(static_cast<size_t>(n));
    if (n == 0) m_eof = true;
    return n > 0;
}

// The next piece of output: up to one line when lines are paced, else up
// to kPiece bytes.
void Engine::produce() {
    std::string piece;
    bool endsLine = false;
    while (piece.size() < kPiece && fill()) {
        const char c = m_buf[m_pos++];
        ++m_consumed;
        if (c == '\n' && m_prevCr) {  // the LF of a CR LF
            m_prevCr = false;
            continue;
        }
        m_prevCr = c == '\r';
        if (c != '\r' && c != '\n') {
            piece += c;
            m_lineOpen = true;
            continue;
        }
        piece += m_settings.lineEnd;
        m_lineOpen = false;
        if (m_settings.lineDelayMs > 0) {
            endsLine = true;
            break;
        }
    }
    if (finished()) return;  // a read failed
    // Take the LF of a CR LF now, so the file's end is seen with its last line.
    if (m_prevCr && fill() && m_buf[m_pos] == '\n') {
        ++m_pos;
        ++m_consumed;
        m_prevCr = false;
    }
    // Learn whether the file goes on, so the last piece is known as such.
    const bool more = fill();
    if (finished()) return;
    if (!more && m_lineOpen) {
        piece += m_settings.lineEnd;  // the last line had no end of its own
        m_lineOpen = false;
        endsLine = true;
    }
    if (piece.empty()) {
        // Nothing (more) to send: an empty file, or a file that ended right
        // after the last piece.
        m_stats.bytes = m_consumed;
        m_stats.filesDone = 1;
        return finish(Outcome::Success, ErrorNo::None, {});
    }
    m_out += piece;
    m_unwritten = true;
    m_pieceConsumed = m_consumed;
    m_pieceEndsLine = endsLine;
    m_nextAt = -1;
}

}  // namespace nvx::platform::transfer::ascii
