// The command channel: sending command lines, assembling, showing,
// classifying and collecting replies, and noticing a cycler gone silent.
#include "link/CommandChannel.h"

#include <limits>

namespace nvx::link {

namespace {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kEnter = 13;
// Ticks of the watcher without an answer while a step is busy before we
// give up on the cycler: 201 ticks of 40 ms, just over 8 seconds.
constexpr int kSilentTicksLimit = 201;
constexpr int kWatchIntervalMs = 40;

const char* const kNoResponse =
    "No response from Cycler.  Make sure serial cable is attached correctly from PC to Cycler.";
const char* const kPacketError = "You have received a packet error, Upgrade cancelled.";
const char* const kSendFailed = "command send failed,retry..";

std::string terminatorBySetting(const CommSettings& s) {
    return s.SEND_CRLF_WITH_CR ? "\r\n" : "\r";
}

}  // namespace

CommandChannel::CommandChannel(const Line& line, Connection& connection,
                               std::function<void()> stopRun)
    : m_line(line),
      m_terminal(line.host.serviceScreen()),
      m_connection(connection),
      m_stopRun(std::move(stopRun)) {
    m_line.timers.Timer1.setOnTick([this] { WatchReply(); });
    m_line.timers.Timer3.setOnTick([this] { CollectReply(); });
}

void CommandChannel::touchForm1() { m_terminal.screen.touch(); }

void CommandChannel::SendCommand(const std::string& text) {
    auto& link = m_line.link;
    auto& f = m_terminal;
    const std::string terminator = terminatorBySetting(m_line.settings);
    if (text.empty()) {
        // End of a stream.
        f.Exchange1.text.clear();
        m_line.timers.Timer5.stop();
        m_line.timers.Timer1.stop();
        link.Streaming = false;
        touchForm1();
        return;
    }
    const auto length = static_cast<int32_t>(text.size());
    link.CharsSent += length;
    link.FileCharsSent += length;
    m_line.timers.Timer1.start();
    const int result = m_line.svc.serial.ComPuts(m_line.settings.Port, text + terminator);
    f.Label4.text = std::to_string(link.CharsSent);
    f.Label11.text = std::to_string(link.FileCharsSent);
    f.Label5.text = link.RecordCounter ? std::to_string(*link.RecordCounter) : std::string();
    // The caller is not told; the stream goes on with the next record.
    if (result != 1) f.Label4.text = kSendFailed;
    touchForm1();
}

std::string AssembleBytes(std::string_view bytes, std::string& box) {
    std::string text;
    for (const char ch : bytes) {
        switch (static_cast<unsigned char>(ch)) {
            case CR:
                // A received CR LF thus becomes CR LF CR LF.
                text += "\r\n\r";
                break;
            case kBackspace:
                if (!text.empty()) {
                    text.pop_back();
                } else if (!box.empty()) {
                    // The character to erase arrived in an earlier tick and
                    // is already on screen.
                    box.pop_back();
                }
                break;
            case kTab:
                text += "\t   ";
                break;
            default:
                text.push_back(ch);
                break;
        }
    }
    return text;
}

void ReplyLines::feed(std::string_view bytes, int64_t nowMs) {
    if (bytes.empty()) return;
    m_held.append(bytes);
    m_lastByteMs = nowMs;
}

std::vector<ReplyLines::Piece> ReplyLines::take(int64_t nowMs) {
    std::vector<Piece> out;
    const bool quiet = nowMs - m_lastByteMs >= kPartialHoldMs;
    size_t pos = 0;
    if (m_afterLoneCr && !m_held.empty()) {
        // The LF of a CR LF whose CR went out alone belongs to that line.
        if (m_held[0] == LF) {
            out.push_back({std::string(1, LF), false, true, true});
            pos = 1;
        }
        m_afterLoneCr = false;
    }
    while (pos < m_held.size()) {
        const size_t at = m_held.find_first_of("\r\n", pos);
        if (at == std::string::npos) break;
        size_t end = at + 1;
        if (m_held[at] == CR) {
            if (at + 1 < m_held.size()) {
                if (m_held[at + 1] == LF) end = at + 2;
            } else if (!quiet) {
                break;  // its LF may be on the way
            } else {
                m_afterLoneCr = true;
            }
        }
        out.push_back({m_held.substr(pos, end - pos), m_lineStart, true, m_leftover});
        m_lineStart = true;
        m_leftover = false;
        pos = end;
    }
    m_held.erase(0, pos);
    if (!m_held.empty() && (quiet || m_held.size() >= kMaxLineBytes)) {
        // A reply without a line end: it counts as it stands, and whatever
        // follows up to the next line end is the rest of it.
        out.push_back({std::move(m_held), m_lineStart, false, m_leftover, quiet});
        m_held.clear();
        m_lineStart = false;
    }
    return out;
}

void ReplyLines::drop(int64_t nowMs) {
    if (m_held.empty()) return;
    const char last = m_held.back();
    m_held.clear();
    if (last == CR || last == LF) {
        // Whole lines only (a CR held while its LF may be on the way, a
        // blank line a cycler put after its reply): nothing of the next
        // answer belongs to them, but an LF that follows a CR does.
        m_afterLoneCr = last == CR;
        m_leftover = false;
        m_lineStart = true;
        return;
    }
    // A line still arriving: its rest is not the start of the next answer.
    // One that has been quiet long enough was a whole (unended) reply.
    m_leftover = nowMs - m_lastByteMs < kPartialHoldMs;
    m_lineStart = false;
}

std::string CommandChannel::takeWaiting() {
    m_line.link.LineTerminator = "\r\n";
    auto& serial = m_line.svc.serial;
    const int port = m_line.settings.Port;
    const int waiting = serial.ComStatus(port);
    if (waiting < 1) return {};
    m_silentSinceMs = m_line.svc.loop.nowMs();
    std::string bytes;
    for (int i = 0; i < waiting; ++i) {
        const int c = serial.ComGetc(port);
        if (c < 0) break;  // another reader (a transfer engine) took the rest
        bytes.push_back(static_cast<char>(c));
    }
    m_tail += bytes;
    if (m_tail.size() > 8) m_tail.erase(0, m_tail.size() - 8);
    return bytes;
}

bool CommandChannel::straddles(const std::string& text, size_t minRest) {
    int32_t found = 0;
    for (size_t k = 1; k + minRest <= text.size(); ++k) {
        if (m_tail.size() < k || m_tail.compare(m_tail.size() - k, k, text, 0, k) != 0) continue;
        if (m_line.svc.serial.ComPeekString(m_line.settings.Port, text.substr(k), found) > 0)
            return true;
    }
    return false;
}

void CommandChannel::DropPartialReply() { m_lines.drop(m_line.svc.loop.nowMs()); }

std::string CommandChannel::AssembleReply() {
    const std::string bytes = takeWaiting();
    // The view keeps the caret at the end of the box.
    auto& box = m_terminal.Exchange1.text;
    const size_t boxBefore = box.size();
    std::string text = AssembleBytes(bytes, box);
    if (box.size() != boxBefore) touchForm1();
    return text;
}

bool CommandChannel::zmodemStartSeen() {
    if (!m_line.settings.ZMODEM_RECEIVE_DETECT) return false;
    auto& serial = m_line.svc.serial;
    const int port = m_line.settings.Port;
    int32_t found = 0;
    // A start whose first bytes an earlier read took ("r" | "z\r**...") is
    // a start too: the line hands it over in pieces.
    if (serial.ComPeekString(port, kZmodemStart, found) <= 0 && !straddles(kZmodemStart, 2)) {
        // A start split across ticks ("rz\r" first, the header a moment
        // later) must not be read away as a reply: while "rz\r" waits and
        // more bytes keep coming, leave them for the next tick.
        const int waiting = serial.ComStatus(port);
        if ((serial.ComPeekString(port, "rz\r", found) > 0 || straddles("rz\r", 1)) &&
            waiting != m_zmodemWaiting) {
            m_zmodemWaiting = waiting;
            return true;
        }
        m_zmodemWaiting = -1;
        return false;
    }
    m_zmodemWaiting = -1;
    // What was held of the line was the start's own first bytes.
    m_lines.reset();
    m_tail.clear();
    m_line.timers.Timer1.stop();
    // The receive window takes the port over; what waits stays unread for it.
    if (m_line.host.zmodemReceiveStarted()) return true;
    // The transfer would be handed to a ZMODEM receive window, which this
    // build does not have. The sender's opening frames are discarded so that
    // the next reader does not find "rz" again and again.
    if (auto* rx = serial.receiveBuffer(port)) rx->clear();
    m_line.host.report({link::Event::ZmodemUnavailable, kZmodemUnavailable, platform::Buttons::OK,
                        platform::Icon::Information});
    return true;
}

void CommandChannel::noResponse() {
    auto& link = m_line.link;
    m_line.host.report({link::Event::NoResponse, kNoResponse});
    m_connection.Command11_Click();
    link.NoReplyTicks = 0;
    link.Busy = false;
    link.Streaming = false;
    link.ImageIndex = 0;
    link.FlashInitState = 1;
    m_line.timers.Timer1.stop();
    m_line.timers.Timer5.stop();
    m_line.timers.Timer6.stop();
    // The whole run stops with it (sequencer and flash initialisation
    // too), so no timer reopens the link or erases again on its own.
    m_stopRun();
    m_line.host.showStartScreen();
    m_line.host.hideServiceScreen();
    touchForm1();
}

void CommandChannel::startRunWatch() {
    if (m_runWatch) return;
    m_runWatch = true;
    restartSilence();
}

void CommandChannel::restartSilence() { m_silentSinceMs = m_line.svc.loop.nowMs(); }

bool CommandChannel::runSilentTooLong() {
    if (!m_runWatch) return false;
    // What arrived during a wait is read by the next reader; it is an answer.
    if (m_line.svc.serial.ComStatus(m_line.settings.Port) > 0) {
        restartSilence();
        return false;
    }
    return m_line.svc.loop.nowMs() - m_silentSinceMs >=
           int64_t{kSilentTicksLimit} * kWatchIntervalMs;
}

bool CommandChannel::noticeRunSilence() {
    if (!runSilentTooLong()) return false;
    noResponse();
    return true;
}

void CommandChannel::WatchReply() {
    auto& link = m_line.link;
    auto& f = m_terminal;
    // A device that has gone away (cable or adapter pulled) says so on the
    // terminal and in the status label, once; the silence count goes on, so
    // a run in progress still ends with its no-response message.
    const std::string lost = m_line.svc.serial.deviceLost(m_line.settings.Port);
    if (!lost.empty()) {
        const std::string text = "Port " + std::to_string(m_line.settings.Port) + " lost: " + lost;
        if (f.Label3.text != text) {
            f.Label3.text = text;
            f.appendReply("\r\n" + text + "\r\n");
            touchForm1();
        }
    }
    if (link.Busy) ++link.NoReplyTicks;
    // The tick goes on afterwards; the port is closed by then, so it finds
    // nothing.
    if (link.NoReplyTicks >= kSilentTicksLimit || runSilentTooLong()) noResponse();
    if (zmodemStartSeen()) return;

    const std::string bytes = takeWaiting();
    const int64_t now = m_line.svc.loop.nowMs();
    m_lines.feed(bytes, now);
    auto& box = f.Exchange1.text;
    for (const ReplyLines::Piece& piece : m_lines.take(now)) {
        const std::string text = AssembleBytes(piece.bytes, box);
        // Only a whole line is read for its first character: a piece of one
        // ("writing EX" + "EC...") is never an error or a "Complete".
        const char first = piece.classable() && !text.empty() ? text.front() : '\0';
        if (first == 'C') {
            // A section is complete: start a fresh page for what follows.
            link.SectionConfirmed = true;
            box.clear();
            link.Streaming = false;
            link.NoReplyTicks = 0;
        } else if (first == 'E') {
            ++link.PacketErrors;
            f.Label8.text = std::to_string(link.PacketErrors);
            m_line.timers.Timer5.stop();
            touchForm1();
            // No program timer ticks under the box.
            m_line.host.report({link::Event::PacketError, kPacketError});
            // A cancelled upgrade stays cancelled: every timer of the run stops.
            m_stopRun();
            m_connection.Command11_Click();
            m_line.host.showStartScreen();
            m_line.host.hideServiceScreen();
            link.NoReplyTicks = 0;
            touchForm1();
            return;
        }
        f.appendReply(text);
        touchForm1();
    }
    // Any byte taken in is an answer, a line begun included.
    if (!bytes.empty()) link.NoReplyTicks = 0;
}

void CommandChannel::CollectReply() {
    auto& link = m_line.link;
    // Saturates rather than wraps: the collector may be left running for
    // hours after a failed identification, and a wrapped count would read as
    // "recently answered" to whoever checks it.
    if (link.CollectTicks < std::numeric_limits<int16_t>::max()) ++link.CollectTicks;
    if (zmodemStartSeen()) return;

    const std::string bytes = takeWaiting();
    const int64_t now = m_line.svc.loop.nowMs();
    m_lines.feed(bytes, now);
    std::string reply;
    bool delivered = false, complete = false, error = false;
    auto& box = m_terminal.Exchange1.text;
    const size_t boxBefore = box.size();
    for (const ReplyLines::Piece& piece : m_lines.take(now)) {
        // A backspace that begins a piece still erases the box.
        std::string text = AssembleBytes(piece.bytes, box);
        if (piece.leftover || text.empty()) continue;  // the rest of a line no one asked for
        // A blank line (some cyclers put one between replies) answers nothing.
        if (piece.ended && piece.bytes.find_first_not_of("\r\n") == std::string::npos) continue;
        if (piece.classable() && !text.empty()) {
            complete = complete || text.front() == 'C';
            error = error || text.front() == 'E';
        }
        reply += text;
        delivered = true;
    }
    if (box.size() != boxBefore) touchForm1();
    if (delivered) {
        link.LastReply = std::move(reply);
        m_collectedComplete = complete;
        m_collectedError = error;
        m_line.timers.Timer3.stop();
        link.CollectTicks = 0;
    } else if (!bytes.empty()) {
        // Part of a line: nothing complete yet. The cycler is answering, so
        // the count of silent ticks starts afresh: a long reply on a slow
        // line takes many ticks to arrive.
        link.LastReply.clear();
        link.CollectTicks = 0;
    }
}

void CommandChannel::Exchange_KeyPress(int keyCode) {
    auto& f = m_terminal;
    // The box takes keys only while a connection is open; a key code is one
    // Windows-1252 character.
    if (!f.Exchange.enabled || keyCode < 0 || keyCode > 255) return;
    auto& link = m_line.link;
    auto& serial = m_line.svc.serial;
    const int port = m_line.settings.Port;
    link.LineTerminator = terminatorBySetting(m_line.settings);
    if (keyCode == kEnter) {
        serial.ComPuts(port, link.LineTerminator);
    } else {
        serial.ComPutc(port, keyCode);
    }
    // Local echo: the key takes its normal effect in the box.
    auto& box = f.Exchange.text;
    if (keyCode == kEnter) {
        box += "\r\n";
    } else if (keyCode == kBackspace) {
        // A line break in the box is CR LF; one backspace takes both.
        if (box.size() >= 2 && box.compare(box.size() - 2, 2, "\r\n") == 0)
            box.resize(box.size() - 2);
        else if (!box.empty())
            box.pop_back();
    } else {
        box.push_back(static_cast<char>(keyCode));
    }
    link::ServiceTerminal::capTerminal(box);
    touchForm1();
}

void CommandChannel::Command4_Click() {
    m_terminal.Exchange1.text.clear();
    m_terminal.Exchange.text.clear();
    touchForm1();
}

void CommandChannel::Command19_Click() {
    // Stopping first makes the interval count afresh even when it runs.
    m_line.timers.Timer1.stop();
    m_line.timers.Timer1.start();
}

}  // namespace nvx::link
