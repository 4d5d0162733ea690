// The Kermit protocol engine (see Engine.h).
//
// Sender: S, F, A, Z and B go one at a time; D packets fill the window and
// each is sent again on its own NAK or time-out (selective retransmission).
// Receiver: every packet is acknowledged as it arrives; packets that arrive
// after a missing one are held, the missing ones are NAKed, and all are
// handled in sequence order.
#include "platform/transfer/kermit/Engine.h"

#include <algorithm>
#include <bit>

#include "platform/transfer/kermit/Encoding.h"

namespace nvx::platform::kermit {
namespace {

int checkLength(int type) { return type == 2 ? 2 : type == 3 ? 3 : 1; }

// The byte with its 8th bit set as the line's parity says.
char withParity(char c, Parity parity) {
    const unsigned char b = static_cast<unsigned char>(c) & 0x7F;
    bool high = false;
    switch (parity) {
        case Parity::None:
            return c;
        case Parity::Mark:
            high = true;
            break;
        case Parity::Space:
            break;
        case Parity::Even:
        case Parity::Odd:
            high = (std::popcount(b) % 2 == 1) == (parity == Parity::Even);
            break;
    }
    return static_cast<char>(b | (high ? 0x80 : 0));
}

// The longest time-out a packet can ask for (its field holds up to 94).
constexpr int kMaxTimeoutMs = 94'000;
// After a cancel, the error packet goes again this long after the last one.
constexpr int kCancelRepeatMs = 200;
// Data packets start at this length (or the negotiated one when shorter):
// on a noisy line a long packet is rarely carried whole, and the packets
// already in flight when the noise shows cannot be made shorter.
constexpr int kFirstPacketLen = 500;
// They double after this many packets acknowledged at the first try.
constexpr int kCleanAcksToGrow = 4;

}  // namespace

Engine::Engine(Role role, const Settings& settings) : m_role(role), m_settings(settings) {
    Settings& s = m_settings;
    s.window = std::clamp(s.window, 1, 31);
    s.blockCheck = std::clamp(s.blockCheck, 1, 3);
    s.longLength =
        s.longLength <= kMaxShortLen ? kMaxShortLen : std::min(s.longLength, kMaxLongLen);
    s.retryLimit = std::max(1, s.retryLimit);
    s.timeoutMs = std::clamp(s.timeoutMs, 100, kMaxTimeoutMs);
    m_waitMs = s.timeoutMs;
    m_rtoMs = s.timeoutMs;

    m_mine.maxLen = kMaxShortLen;
    m_mine.timeoutSec = std::max(1, s.timeoutMs / 1000);
    if (s.lineParity != Parity::None) s.parity = true;
    // On a line with parity the 8th bit never arrives: its prefix is a must.
    m_mine.qbin = s.quote8 == 2 || s.parity ? '&' : (s.quote8 == 0 ? 'N' : 'Y');
    m_mine.checkType = s.blockCheck;
    m_mine.rept = '~';
    m_mine.longPackets = s.longLength > kMaxShortLen;
    m_mine.slidingWindows = s.window > 1;
    m_mine.attributes = true;
    m_mine.window = s.window;
    m_mine.maxLongLen = s.longLength;
}

const char* Engine::toString(State s) {
    switch (s) {
        case State::Idle:
            return "Idle";
        case State::SendInit:
            return "SendInit";
        case State::SendFile:
            return "SendFile";
        case State::SendAttributes:
            return "SendAttributes";
        case State::SendData:
            return "SendData";
        case State::SendEof:
            return "SendEof";
        case State::SendBreak:
            return "SendBreak";
        case State::ReceiveInit:
            return "ReceiveInit";
        case State::ReceiveFile:
            return "ReceiveFile";
        case State::ReceiveData:
            return "ReceiveData";
        case State::Done:
            return "Done";
    }
    return "?";
}

// ---------------------------------------------------------------- common

void Engine::start(int64_t nowMs) {
    m_now = nowMs;
    if (m_role == Role::Send) {
        if (!m_source) return fail(ErrorNo::FileError, "No file to send", false);
        m_stats.fileName = m_source->name();
        m_stats.total = m_source->size();
        // The receiver is waiting for our parameters.
        setState(State::SendInit);
        sendNew('S', m_mine.toData());
    } else {
        if (!m_sink) return fail(ErrorNo::FileError, "No place for received files", false);
        // The sender will open with its S packet.
        setState(State::ReceiveInit);
        m_lastHeard = nowMs;
    }
}

void Engine::receive(const char* data, size_t n, int64_t nowMs) {
    m_now = nowMs;
    if (n > 0) m_lastByteAt = nowMs;
    std::string stripped;
    if (m_settings.parity) {
        // The 8th bit is the line's parity, not data.
        stripped.assign(data, n);
        for (char& c : stripped) c = static_cast<char>(c & 0x7F);
        data = stripped.data();
    }
    m_reader.push(data, n, [this](PacketReader::Event ev, const Packet& p) {
        if (!finished()) return onPacket(ev, p);
        // The peer is still talking after our error packet: it missed it.
        // A burst of packets already on the way gets one answer.
        if (ev == PacketReader::Event::Good && p.type != 'E' && lingering(m_now) &&
            m_now - m_errorSentAt >= 100) {
            m_out += m_errorPacket;
            m_errorSentAt = m_now;
            m_lingerUntil = std::min(m_lingerEnd, m_now + receiveTimeout() + 500);
        }
    });
}

// A packet cut short (a byte lost on the line) would otherwise wait for
// the peer's next packet to complete it: give up on it once the line has
// been quiet for a fifth of the time-out.
int64_t Engine::partialDeadline() const {
    if (!m_reader.inPacket()) return -1;
    return m_lastByteAt + std::max(50, m_settings.timeoutMs / 5);
}

// The receiver waits half as long again as the sender (which was told our
// time-out) before it asks: the sender's own time-out comes first, and a
// peer whose read restarts its timer on every byte is not kept waiting
// forever by NAKs arriving just before its time-out.
int64_t Engine::receiveTimeout() const { return m_waitMs + m_waitMs / 2; }

void Engine::tick(int64_t nowMs) {
    m_now = nowMs;
    if (finished()) {
        // A cancel is said again twice, a fifth of a second apart: a peer
        // that discards what arrived while it was writing its last answer
        // is reading by then.
        if (m_stats.lastError == ErrorNo::Aborted && m_cancelRepeats < 2 && lingering(m_now) &&
            m_now - m_errorSentAt >= kCancelRepeatMs) {
            ++m_cancelRepeats;
            m_out += m_errorPacket;
            m_errorSentAt = m_now;
        }
        return;
    }
    if (partialDeadline() >= 0 && m_now >= partialDeadline()) {
        m_reader.reset();
        onPacket(PacketReader::Event::Damaged, Packet{});
        if (finished()) return;
    }
    if (m_role == Role::Send) {
        senderTimeouts();
    } else if (m_now - m_lastHeard >= receiveTimeout()) {
        receiverTimeout();
    }
}

void Engine::abort(int64_t nowMs) {
    m_now = nowMs;
    if (finished()) return;
    log("abort");
    sendError("Transfer cancelled by the user");
    if (m_fileOpen) m_sink->close(false);
    m_fileOpen = false;
    m_stats.lastError = ErrorNo::Aborted;
    m_reason = "Cancelled";
    m_outcome = Outcome::Aborted;
    setState(State::Done);
}

void Engine::lineFailed(const std::string& why) {
    if (!finished()) fail(ErrorNo::LineError, why, false);
}

std::string Engine::takeOutput() {
    for (Slot& s : m_window)
        if (s.unwritten) s.taken = true;
    std::string out;
    out.swap(m_out);
    // The line has room again: the next data packets wait in the output.
    if (m_outputAhead > 0 && m_state == State::SendData && !finished()) fillWindow();
    return out;
}

void Engine::written(int64_t nowMs) {
    for (Slot& s : m_window) {
        if (!s.taken) continue;
        s.taken = false;
        s.unwritten = false;
        s.sentAt = std::max(s.sentAt, nowMs);
    }
}

void Engine::setLineRate(int bytesPerSecond) {
    m_outputAhead = bytesPerSecond > 0 ? static_cast<size_t>(bytesPerSecond) : 0;
    // The longest packet either side may send must fit in the wait with
    // room to spare: twice its line time at the nominal rate and a second
    // more, so a line well slower than it claims still carries it in time.
    m_waitMs = m_settings.timeoutMs;
    if (bytesPerSecond > 0) {
        const int64_t packetMs =
            (static_cast<int64_t>(m_settings.longLength) + 20) * 1000 / bytesPerSecond;
        m_waitMs = std::clamp<int64_t>(2 * packetMs + 1000, m_settings.timeoutMs, kMaxTimeoutMs);
    }
    m_rtoMs = std::max(m_rtoMs, m_waitMs);
    // The peer is told the wait in whole seconds, rounded up.
    m_mine.timeoutSec = static_cast<int>(std::clamp<int64_t>((m_waitMs + 999) / 1000, 1, 94));
}

int64_t Engine::nextDeadline() const {
    if (lingering(m_now)) {
        if (m_stats.lastError == ErrorNo::Aborted && m_cancelRepeats < 2)
            return std::min(m_lingerUntil, m_errorSentAt + kCancelRepeatMs);
        return m_lingerUntil;
    }
    if (finished() || m_state == State::Idle) return -1;
    int64_t due = partialDeadline();
    if (m_role == Role::Receive) {
        const int64_t t = m_lastHeard + receiveTimeout();
        return due < 0 ? t : std::min(due, t);
    }
    for (const Slot& s : m_window) {
        if (s.acked || s.unwritten) continue;
        const int64_t t = s.sentAt + m_rtoMs;
        if (due < 0 || t < due) due = t;
    }
    return due;
}

void Engine::onPacket(PacketReader::Event ev, const Packet& p) {
    if (ev == PacketReader::Event::Damaged) {
        log("damaged packet");
        countError(ErrorNo::Damaged);
        if (m_role == Role::Send) {
            // Without a window the answer to the one packet in flight was
            // lost: send it again now rather than after a time-out.
            if (m_neg.window == 1 && !m_window.empty()) resend(m_window.front());
        } else if (m_neg.window == 1 || m_state == State::ReceiveInit) {
            // The sender waits for our answer to the packet we expect.
            if (++m_retries > m_settings.retryLimit) {
                return fail(ErrorNo::RetryLimit, "Too many damaged packets");
            }
            sendNak(m_state == State::ReceiveInit ? 0 : m_expected);
        }
        return;
    }
    log(std::string("recv ") + p.type + " " + std::to_string(p.seq) + " len " +
        std::to_string(p.data.size()));
    if (p.type == 'E') {
        std::string text;
        decodeData(p.data, m_neg.rx, text);
        return fail(ErrorNo::PeerError, "The other side stopped: " + text, false);
    }
    if (m_role == Role::Send) {
        senderPacket(p);
    } else {
        receiverPacket(p);
    }
}

void Engine::emit(const Packet& p, int checkType) {
    const size_t from = m_out.size();
    if (m_neg.peerPadCount > 0)
        m_out.append(static_cast<size_t>(m_neg.peerPadCount), m_neg.peerPadChar);
    m_out += encodePacket(p, checkType, m_neg.peerEol);
    if (m_settings.lineParity != Parity::None)
        for (size_t i = from; i < m_out.size(); ++i)
            m_out[i] = withParity(m_out[i], m_settings.lineParity);
}

void Engine::sendError(const std::string& text) {
    // Packets not taken yet need not go: the stop goes first.
    m_out.clear();
    const size_t before = m_out.size();
    emit(Packet{'E', m_role == Role::Send ? m_nextSeq : m_expected, encodeAll(text, m_neg.tx)},
         m_checkType);
    m_errorPacket = m_out.substr(before);
    m_errorSentAt = m_now;
    // A peer that missed it speaks again within its time-out: the one we
    // told it in the Send-Init, or half as long again if it waits like we do.
    m_lingerUntil = m_now + receiveTimeout() + 500;
    m_lingerEnd = m_now + 3 * receiveTimeout();
}

void Engine::countError(int code) {
    ++m_stats.errors;
    m_stats.lastError = code;
}

void Engine::fail(int code, const std::string& reason, bool tellPeer) {
    log("fail: " + reason);
    if (tellPeer) sendError(reason);
    if (m_fileOpen) m_sink->close(false);
    m_fileOpen = false;
    m_stats.lastError = code;
    m_reason = reason;
    m_outcome = Outcome::Failed;
    setState(State::Done);
}

void Engine::succeed() {
    m_outcome = Outcome::Success;
    setState(State::Done);
}

void Engine::setState(State s) {
    if (s != m_state) log(std::string("state ") + toString(m_state) + " -> " + toString(s));
    m_state = s;
}

void Engine::log(const std::string& line) {
    if (m_log) m_log(line);
}

std::string Engine::decoded(const std::string& data) const {
    std::string out;
    decodeData(data, m_neg.rx, out);
    return out;
}

// ---------------------------------------------------------------- sender

void Engine::sendNew(char type, const std::string& data) {
    Slot slot;
    slot.packet = Packet{type, m_nextSeq, data};
    m_nextSeq = (m_nextSeq + 1) & 63;
    m_window.push_back(slot);
    transmit(m_window.back());
}

void Engine::transmit(Slot& slot) {
    slot.sentAt = m_now;
    slot.unwritten = true;
    slot.taken = false;
    // The Send-Init always goes with the single-character check.
    emit(slot.packet, slot.packet.type == 'S' ? 1 : m_checkType);
}

void Engine::resend(Slot& slot) {
    if (++slot.retries > m_settings.retryLimit) {
        return fail(ErrorNo::RetryLimit, "Too many retries");
    }
    if (slot.packet.type == 'D') shrinkPackets(slot);
    log(std::string("resend ") + slot.packet.type + " " + std::to_string(slot.packet.seq));
    transmit(slot);
}

// A data packet had to go again: the packets built from now on are half
// as long, down to a standard packet. Only a packet of the length in force
// counts: the longer ones still in flight failed under the old length.
void Engine::shrinkPackets(const Slot& failed) {
    if (failed.generation != m_generation) return;
    const int shorter = std::max(std::min(kMaxShortLen, m_neg.sendLimit), m_packetLen / 2);
    m_cleanAcks = 0;
    if (shorter >= m_packetLen) return;
    m_packetLen = shorter;
    ++m_generation;
    log("packets shortened to " + std::to_string(m_packetLen));
}

// A packet of the length in force came through at the first try: after a
// few in a row the packets grow back, doubling up to the negotiated length.
void Engine::growPackets(const Slot& acked) {
    if (acked.generation != m_generation || acked.retries > 0) return;
    if (++m_cleanAcks < kCleanAcksToGrow || m_packetLen >= m_neg.sendLimit) return;
    m_packetLen = std::min(m_neg.sendLimit, m_packetLen * 2);
    m_cleanAcks = 0;
    ++m_generation;
    log("packets lengthened to " + std::to_string(m_packetLen));
}

void Engine::senderTimeouts() {
    bool counted = false;
    for (Slot& s : m_window) {
        if (s.acked || s.unwritten || m_now - s.sentAt < m_rtoMs) continue;
        if (!counted) countError(ErrorNo::Timeout);
        counted = true;
        resend(s);
        if (finished()) return;
    }
}

// Smoothed round trip and its deviation, as a stream protocol keeps them;
// the time-out covers twice the round trip and four deviations, so a
// round trip that keeps growing (a queue filling on a line slower than
// its rate) stays inside it.
void Engine::measureRoundTrip(int64_t ms) {
    ms = std::max<int64_t>(0, ms);
    if (m_srttMs < 0) {
        m_srttMs = ms;
        m_rttVarMs = ms / 2;
    } else {
        m_rttVarMs = (3 * m_rttVarMs + std::abs(m_srttMs - ms)) / 4;
        m_srttMs = (7 * m_srttMs + ms) / 8;
    }
    const int64_t wanted = std::max(2 * m_srttMs, m_srttMs + 4 * m_rttVarMs) + 1000;
    m_rtoMs = std::clamp<int64_t>(wanted, m_waitMs, kMaxTimeoutMs);
}

void Engine::senderPacket(const Packet& p) {
    auto it = std::find_if(m_window.begin(), m_window.end(),
                           [&](const Slot& s) { return s.packet.seq == p.seq; });
    if (p.type == 'Y') {
        if (it != m_window.end() && !it->acked) {
            // Only a packet sent once tells how long an answer takes.
            if (it->retries == 0 && !it->unwritten && !it->taken)
                measureRoundTrip(m_now - it->sentAt);
            senderAck(*it, p.data);
        } else if (m_neg.window == 1 && m_state != State::SendInit && !m_window.empty() &&
                   p.seq == ((m_window.front().packet.seq - 1) & 63) && !m_window.front().nudged) {
            // The ACK before the one we wait for, again: some receivers
            // answer a damaged packet this way instead of with a NAK.
            m_window.front().nudged = true;
            countError(ErrorNo::Nak);
            resend(m_window.front());
        }
        return;
    }
    if (p.type != 'N') return;  // anything else is noise from a confused peer
    countError(ErrorNo::Nak);
    if (it != m_window.end()) {
        if (!it->acked) resend(*it);
        return;
    }
    // Without a window, a NAK for the packet after the one in flight means
    // the receiver has that one and waits for more. (With a window it may
    // still lack earlier ones: their own NAKs or time-outs bring them.)
    if (p.seq == m_nextSeq && m_neg.window == 1 && m_state != State::SendInit &&
        !m_window.empty()) {
        std::vector<int> seqs;
        for (const Slot& s : m_window) seqs.push_back(s.packet.seq);
        for (int seq : seqs) {
            auto s = std::find_if(m_window.begin(), m_window.end(),
                                  [&](const Slot& x) { return x.packet.seq == seq; });
            if (s != m_window.end() && !s->acked && !finished()) senderAck(*s, "");
        }
    } else if (m_state == State::SendInit && !m_window.empty()) {
        resend(m_window.front());
    }
}

void Engine::senderAck(Slot& slot, const std::string& data) {
    switch (m_state) {
        case State::SendInit: {
            const SendInitParams theirs = SendInitParams::fromData(data);
            m_neg = negotiate(m_mine, theirs, m_settings.longLength);
            m_neg.tx.light = m_settings.lightPrefixing;
            m_checkType = m_neg.checkType;
            m_reader.setCheckType(m_checkType);
            log("negotiated: check " + std::to_string(m_neg.checkType) + ", window " +
                std::to_string(m_neg.window) + ", packet " + std::to_string(m_neg.sendLimit) +
                (m_neg.tx.qbin ? ", 8th-bit quoting" : "") +
                (m_neg.tx.rept ? ", repeat counts" : ""));
            m_window.clear();
            // The receiver waits for the name of the file.
            setState(State::SendFile);
            sendNew('F', encodeAll(m_source->name(), m_neg.tx));
            return;
        }
        case State::SendFile:
            m_window.clear();
            if (m_neg.attributes) {
                // The receiver waits for the file's length and type.
                const std::string type = m_settings.image ? "B8" : "AMJ";
                const std::string length = std::to_string(m_source->size());
                std::string attrs;
                attrs += '"';
                attrs += tochar(static_cast<int>(type.size()));
                attrs += type;
                attrs += '1';
                attrs += tochar(static_cast<int>(length.size()));
                attrs += length;
                setState(State::SendAttributes);
                sendNew('A', attrs);
            } else {
                startData();
            }
            return;
        case State::SendAttributes:
            m_window.clear();
            if (!data.empty() && data[0] == 'N') {
                return fail(ErrorNo::Protocol, "The receiver refused the file");
            }
            startData();
            return;
        case State::SendData: {
            slot.acked = true;
            if (slot.packet.type == 'D') growPackets(slot);
            const std::string d = decoded(data);
            if (!d.empty() && (d[0] == 'X' || d[0] == 'Z')) {
                // The receiver wants no more of this file.
                m_discard = true;
                m_endOfFile = true;
            }
            while (!m_window.empty() && m_window.front().acked) {
                m_stats.bytes += m_window.front().rawBytes;
                m_window.pop_front();
            }
            fillWindow();
            return;
        }
        case State::SendEof:
            m_window.clear();
            // The receiver has closed the file and waits for the next or the end.
            setState(State::SendBreak);
            sendNew('B', "");
            return;
        case State::SendBreak:
            m_window.clear();
            ++m_stats.filesDone;
            succeed();
            return;
        default:
            return;
    }
}

void Engine::startData() {
    // The receiver has the file open and waits for its contents.
    if (m_packetLen == 0) m_packetLen = std::min(m_neg.sendLimit, kFirstPacketLen);
    setState(State::SendData);
    fillWindow();
}

bool Engine::readMore() {
    if (m_readPos < m_readBuf.size()) return true;
    m_readBuf.resize(16384);
    m_readPos = 0;
    const long n = m_source->read(m_readBuf.data(), m_readBuf.size());
    if (n < 0) {
        m_readBuf.clear();
        fail(ErrorNo::FileError, "Cannot read the file");
        return false;
    }
    m_readBuf.resize(static_cast<size_t>(n));
    return n > 0;
}

void Engine::fillWindow() {
    const int check = checkLength(m_checkType);
    const int limit = m_packetLen > 0 ? std::min(m_neg.sendLimit, m_packetLen) : m_neg.sendLimit;
    size_t budget;
    if (m_neg.longPackets && limit > kMaxShortLen) {
        // Long packets: stay a few characters under the receiver's limit.
        budget = static_cast<size_t>(limit - check - 7);
    } else {
        budget = static_cast<size_t>(std::min(limit, kMaxShortLen) - 2 - check);
    }
    while (!finished() && !m_endOfFile && static_cast<int>(m_window.size()) < m_neg.window &&
           (m_outputAhead == 0 || m_out.size() < m_outputAhead)) {
        std::string data;
        int64_t raw = 0;
        // Always try at least one unit: a budget too small for it must not
        // pass for the end of the file.
        while (data.empty() || data.size() + 6 < budget) {
            if (!readMore()) break;
            const size_t taken =
                encodeData(m_readBuf.data() + m_readPos, m_readBuf.size() - m_readPos, budget,
                           m_neg.tx, !m_settings.image, data);
            if (taken == 0) break;
            m_readPos += taken;
            raw += static_cast<int64_t>(taken);
        }
        if (finished()) return;
        if (data.empty()) {
            if (m_readPos < m_readBuf.size()) {
                return fail(ErrorNo::Protocol,
                            "The receiver's packets are too short to carry the file's data");
            }
            m_endOfFile = true;
            break;
        }
        m_sentRaw += raw;
        sendNew('D', data);
        m_window.back().rawBytes = raw;
        m_window.back().generation = m_generation;
    }
    if (m_endOfFile && m_window.empty() && !finished()) {
        // Whatever went wrong on the way, never call a short file sent.
        if (!m_discard && m_settings.image && m_source->size() >= 0 &&
            m_sentRaw != m_source->size()) {
            return fail(ErrorNo::FileError, "Sent " + std::to_string(m_sentRaw) + " of " +
                                                std::to_string(m_source->size()) +
                                                " bytes of the file");
        }
        // All data acknowledged: the receiver waits for the end of the file.
        setState(State::SendEof);
        sendNew('Z', m_discard ? "D" : "");
    }
}

// ---------------------------------------------------------------- receiver

void Engine::sendAck(int seq, const std::string& data) {
    // Before the Send-Init is answered only the single-character check is known.
    const Packet p{'Y', seq, data};
    const size_t before = m_out.size();
    emit(p, m_state == State::ReceiveInit ? 1 : m_checkType);
    m_acks[static_cast<size_t>(seq)] = m_out.substr(before);
}

void Engine::sendNak(int seq) {
    log("nak " + std::to_string(seq));
    emit(Packet{'N', seq, ""}, m_state == State::ReceiveInit ? 1 : m_checkType);
}

void Engine::receiverTimeout() {
    countError(ErrorNo::Timeout);
    m_lastHeard = m_now;
    if (++m_retries > m_settings.retryLimit) {
        return fail(ErrorNo::RetryLimit, "The sender stopped sending");
    }
    // The sender may be waiting for an answer that got lost: ask for the
    // oldest packet we still lack.
    sendNak(m_state == State::ReceiveInit ? 0 : m_expected);
}

void Engine::receiverPacket(const Packet& p) {
    m_lastHeard = m_now;
    if (m_state == State::ReceiveInit) {
        if (p.type == 'I') {
            // A client sets its parameters before a server command: answer
            // with ours and keep waiting (what it asks next is refused).
            const SendInitParams theirs = SendInitParams::fromData(p.data);
            SendInitParams answer = m_mine;
            answer.window = std::min(m_mine.window, theirs.window);
            answer.checkType = negotiate(m_mine, theirs, m_settings.longLength).checkType;
            sendAck(p.seq, answer.toData());
            // The command that follows comes with the block check agreed.
            m_checkType = answer.checkType;
            m_reader.setCheckType(m_checkType);
            return;
        }
        if (p.type != 'S') {
            // A server command (get, remote directory, finish...): this
            // side only receives, so say so at once instead of letting the
            // client wait for an answer that never comes.
            const std::string what = std::string(1, p.type);
            m_expected = p.seq;  // the error packet answers this one
            m_checkType = 1;     // with the check its command came with
            return fail(ErrorNo::Protocol, "The other side asked for a server command (" + what +
                                               "); this side only receives files");
        }
        const SendInitParams theirs = SendInitParams::fromData(p.data);
        m_mine.window = std::min(m_mine.window, theirs.window);
        m_neg = negotiate(m_mine, theirs, m_settings.longLength);
        m_neg.tx.light = m_settings.lightPrefixing;
        log("negotiated: check " + std::to_string(m_neg.checkType) + ", window " +
            std::to_string(m_neg.window) + ", packet " + std::to_string(m_neg.sendLimit));
        // The sender waits for our parameters, still with the simple check.
        // The answer names the block check we will use: a sender follows
        // the answer, so it must be the one both offers give.
        m_mine.checkType = m_neg.checkType;
        sendAck(p.seq, m_mine.toData());
        m_checkType = m_neg.checkType;
        m_reader.setCheckType(m_checkType);
        m_expected = (p.seq + 1) & 63;
        m_retries = 0;
        setState(State::ReceiveFile);
        return;
    }
    const int window = m_neg.window;
    const int ahead = (p.seq - m_expected) & 63;
    if (ahead >= window) {
        // Not in the window: a packet we already have, sent again because
        // our ACK was lost. The sender waits for that ACK.
        const int back = (m_expected - p.seq) & 63;
        if (back >= 1 && back <= std::max(window, 1)) {
            const std::string& ack = m_acks[static_cast<size_t>(p.seq)];
            if (!ack.empty()) {
                m_out += ack;
            } else {
                sendAck(p.seq, "");
            }
        }
        return;
    }
    if (m_held.count(p.seq)) {
        if (p.type == 'D' && !m_acks[static_cast<size_t>(p.seq)].empty()) {
            m_out += m_acks[static_cast<size_t>(p.seq)];
        }
        return;
    }
    int highest = -1;
    for (const auto& [seq, held] : m_held) highest = std::max(highest, (seq - m_expected) & 63);
    m_held[p.seq] = p;
    // Data is acknowledged on arrival so the sender can move its window;
    // other packets are answered when they are handled.
    if (p.type == 'D') sendAck(p.seq, "");
    // Packets skipped over were lost on the way: ask for them now.
    for (int k = highest + 1; k < ahead; ++k) {
        const int seq = (m_expected + k) & 63;
        if (!m_held.count(seq)) {
            countError(ErrorNo::Nak);
            sendNak(seq);
        }
    }
    while (!finished()) {
        auto it = m_held.find(m_expected);
        if (it == m_held.end()) break;
        const Packet next = it->second;
        m_held.erase(it);
        m_expected = (m_expected + 1) & 63;
        m_retries = 0;
        process(next);
    }
}

void Engine::process(const Packet& p) {
    switch (p.type) {
        case 'F': {
            if (m_state != State::ReceiveFile) break;
            const std::string name = confineName(decoded(p.data));
            if (!m_sink->open(name)) {
                return fail(ErrorNo::FileError, "Cannot create " + name);
            }
            log("file " + decoded(p.data) + " stored as " + name);
            m_fileOpen = true;
            m_text = !m_settings.image;
            m_pendingCr = false;
            m_stats.fileName = name;
            m_stats.bytes = 0;
            m_stats.total = 0;
            // The sender waits to hear the name we store the file under.
            sendAck(p.seq, encodeAll(name, m_neg.tx));
            setState(State::ReceiveData);
            return;
        }
        case 'A':
            if (m_state != State::ReceiveData) break;
            // Attribute data goes without prefixing: its fields are printable.
            parseAttributes(p.data);
            // The sender waits for our consent to the file.
            sendAck(p.seq, "");
            return;
        case 'D':
            if (m_state != State::ReceiveData) break;
            writeReceived(decoded(p.data));
            return;
        case 'Z': {
            if (m_state != State::ReceiveData) break;
            const bool discard = decoded(p.data) == "D";
            if (m_pendingCr && !discard && m_sink->write("\r", 1)) ++m_stats.bytes;
            m_pendingCr = false;
            m_fileOpen = false;
            if (!m_sink->close(!discard) && !discard) {
                return fail(ErrorNo::FileError, "Cannot store " + m_stats.fileName);
            }
            if (!discard) ++m_stats.filesDone;
            // The sender waits for the file to be closed before the next one.
            sendAck(p.seq, "");
            setState(State::ReceiveFile);
            return;
        }
        case 'B':
            if (m_state != State::ReceiveFile) break;
            // The sender waits for this last ACK and then ends.
            sendAck(p.seq, "");
            succeed();
            return;
        default:
            break;
    }
    fail(ErrorNo::Protocol,
         std::string("Unexpected packet ") + p.type + " in " + toString(m_state));
}

void Engine::writeReceived(const std::string& bytes) {
    bool ok = true;
    if (!m_text) {
        m_stats.bytes += static_cast<int64_t>(bytes.size());
        ok = m_sink->write(bytes.data(), bytes.size());
    } else {
        // Lines arrive ending in CR LF; the file gets LF alone.
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) {
            if (m_pendingCr) {
                m_pendingCr = false;
                if (c != '\n') out += '\r';
            }
            if (c == '\r') {
                m_pendingCr = true;
            } else {
                out += c;
            }
        }
        // The progress counts what the file gets, as the sender's length
        // attribute does: a line end is one byte here, two on the wire.
        m_stats.bytes += static_cast<int64_t>(out.size());
        ok = m_sink->write(out.data(), out.size());
    }
    if (!ok) fail(ErrorNo::FileError, "Cannot write " + m_stats.fileName);
}

void Engine::parseAttributes(const std::string& d) {
    log("attributes " + d);
    size_t i = 0;
    while (i + 1 < d.size()) {
        const char tag = d[i];
        const size_t len = static_cast<size_t>(std::max(0, unchar(d[i + 1])));
        const std::string value = d.substr(i + 2, len);
        i += 2 + len;
        // Lengths are decimal digits; anything else, or more than a file
        // can hold, leaves the total unknown.
        auto number = [](const std::string& v) -> int64_t {
            if (v.empty() || v.size() > 15) return -1;
            int64_t n = 0;
            for (char c : v) {
                if (c < '0' || c > '9') return -1;
                n = n * 10 + (c - '0');
            }
            return n;
        };
        if (tag == '1') {
            if (const int64_t n = number(value); n >= 0) m_stats.total = n;
        } else if (tag == '!' && m_stats.total == 0) {
            if (const int64_t n = number(value); n >= 0) m_stats.total = n * 1024;
        } else if (tag == '"' && !value.empty()) {
            // The sender says whether the file is text or binary.
            if (value[0] == 'A') m_text = true;
            if (value[0] == 'B') m_text = false;
        }
    }
}

}  // namespace nvx::platform::kermit
