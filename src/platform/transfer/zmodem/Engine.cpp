// The ZMODEM protocol engine (see Engine.h).
//
// Sender: "rz\r" and ZRQINIT until a ZRINIT tells what the receiver can
// do; per file a ZFILE with its name, length and time; the receiver's ZRPOS
// says where to start (0, or the length it already has), and the data
// streams in subpackets, with a ZCRCQ every quarter window asking for a
// ZACK so the sender never runs more than a window ahead. A ZRPOS during
// the stream means "damaged from here": go back there and go on. ZEOF ends
// a file, ZRINIT confirms it closed, ZFIN ends the batch, "OO" says goodbye.
// Receiver: the mirror image; a damaged header or subpacket, a gap in the
// positions or a silence is answered with ZRPOS of the first byte missing.
#include "platform/transfer/zmodem/Engine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace nvx::platform::transfer::zmodem {
namespace {

// After our ZFIN, the sender has nothing more to say but "OO", and some
// senders' "OO" is lost as they close the line: a short silence will do.
constexpr int kFinWaitMs = 500;
// A file is taken only when it leaves this much free space besides.
constexpr int64_t kSpaceMargin = 16LL << 20;
// ZFINs the sender sends before taking the unanswered one as goodbye: every
// file was already confirmed closed.
constexpr int kFinTries = 3;
// After a CAN sequence: keep draining the line while the peer still sends
// (at most kLingerMs, until it is quiet for kQuietMs), repeating the
// sequence every kCancelRepeatMs.
constexpr int kLingerMs = 5000;
constexpr int kQuietMs = 1000;
constexpr int kCancelRepeatMs = 500;
// A window sized to the line: at first 16 KiB asking every 4 KiB; once the
// rate is known, a question every kAskMs of line time (a ZACK is some 20
// bytes back, so a few a minute), within these bounds.
constexpr int64_t kAskMs = 4000;
constexpr int64_t kMinAsk = 4096, kMinWindow = 16384, kMaxWindow = 1 << 20;

}  // namespace

std::string cancelSequence() { return std::string(10, ZDLE) + std::string(10, '\b'); }

Engine::Engine(Role role, const Settings& settings)
    : m_role(role), m_settings(settings), m_escaper(false) {
    Settings& s = m_settings;
    s.timeoutMs = std::max(100, s.timeoutMs);
    s.retryLimit = std::max(1, s.retryLimit);
    s.subpacket = std::clamp(s.subpacket, 64, 8192);
    s.window = s.window < 0 ? -1 : s.window == 0 ? 0 : std::max(s.window, 4 * s.subpacket);
    s.burst = std::max(s.burst, s.subpacket);
    m_reader.setMaxSubpacket(8192);
    sizeWindow();
}

void Engine::setLineRate(int bytesPerSecond) {
    m_lineRate = std::max(0, bytesPerSecond);
    sizeWindow();
}

void Engine::sizeWindow() {
    if (m_settings.window >= 0) {
        m_window = m_settings.window;
        m_askEvery = m_window / 4;
        return;
    }
    const int64_t rate = m_lineRate > 0 ? m_lineRate : m_measuredRate;
    int64_t ask = kMinAsk, onTheWay = 0;
    if (rate > 0) {
        ask = std::clamp(rate * kAskMs / 1000, kMinAsk, kMaxWindow / 4);
        if (m_rttMs > 0) onTheWay = std::min(rate * m_rttMs / 1000, kMaxWindow / 2);
    }
    m_askEvery = ask;
    m_window = std::clamp(2 * ask + onTheWay, kMinWindow, kMaxWindow);
    m_askEvery = std::min(m_askEvery, m_window / 2);
}

const char* Engine::toString(State s) {
    switch (s) {
        case State::Idle:
            return "Idle";
        case State::SendInit:
            return "SendInit";
        case State::SendFile:
            return "SendFile";
        case State::SendData:
            return "SendData";
        case State::SendEof:
            return "SendEof";
        case State::SendFin:
            return "SendFin";
        case State::ReceiveInit:
            return "ReceiveInit";
        case State::ReceiveData:
            return "ReceiveData";
        case State::ReceiveFin:
            return "ReceiveFin";
        case State::Done:
            return "Done";
    }
    return "?";
}

void Engine::start(int64_t nowMs) {
    m_now = nowMs;
    m_lastHeard = m_lastProgress = nowMs;
    if (m_role == Role::Send) {
        // "rz\r" starts a receiver on a terminal that watches for it.
        m_out += "rz\r";
        sendHex(Header::withPosition(ZRQINIT, 0));
        expectAnswer();
        setState(State::SendInit);
    } else {
        if (!m_sink) return fail(ErrorNo::FileError, "No folder to receive into", false);
        sendRinit();
        setState(State::ReceiveInit);
    }
}

void Engine::receive(const char* data, size_t n, int64_t nowMs) {
    m_now = nowMs;
    if (n == 0) return;
    if (finished()) {
        // A peer still sending after our CAN sequence may not have read it
        // yet (it reads between writes): take its bytes off the line so it
        // can, and say it again now and then.
        if (!lingering(nowMs)) return;
        m_lastHeard = nowMs;
        if (nowMs - m_cancelSentAt >= kCancelRepeatMs) sendCancel();
        return;
    }
    m_lastHeard = nowMs;
    for (size_t i = 0; i < n && !finished(); ++i) {
        const uint8_t c = static_cast<uint8_t>(data[i]);
        if (m_state == State::ReceiveFin) {
            m_oo = c == 'O' ? m_oo + 1 : 0;
            if (m_oo >= 2) return succeed();
        }
        const Reader::Event ev = m_reader.push(c);
        if (ev != Reader::Event::None) onEvent(ev);
    }
    produce();
}

void Engine::tick(int64_t nowMs) {
    m_now = nowMs;
    if (finished() || m_state == State::Idle) return;
    if (m_role == Role::Receive) {
        if (m_now >= receiveDeadline()) onTimeout();
    } else if (m_deadline >= 0 && !m_deadlineAfterWrite && m_now >= m_deadline) {
        onTimeout();
    }
    produce();
}

void Engine::abort(int64_t nowMs) {
    m_now = nowMs;
    if (finished()) return;
    log("cancelled here");
    m_stats.lastError = ErrorNo::Aborted;
    sendCancel();
    closeSink(false);
    m_outcome = Outcome::Aborted;
    m_reason = "Cancelled";
    setState(State::Done);
}

void Engine::sendCancel() {
    m_out.clear();  // what was not written yet need not go: the peer stops anyway
    m_out += cancelSequence();
    m_cancelSentAt = m_now;
    if (m_lingerEnd < 0) m_lingerEnd = m_now + kLingerMs;
}

bool Engine::lingering(int64_t nowMs) const {
    return finished() && m_lingerEnd >= 0 && nowMs < m_lingerEnd && nowMs < m_lastHeard + kQuietMs;
}

void Engine::lineFailed(const std::string& why) {
    if (finished()) return;
    fail(ErrorNo::LineError, why, false);
}

std::string Engine::takeOutput() {
    std::string out;
    out.swap(m_out);
    return out;
}

void Engine::written(int64_t nowMs) {
    m_now = std::max(m_now, nowMs);
    if (m_fileInfoAt == -2) m_fileInfoAt = nowMs;
    for (auto it = m_asks.rbegin(); it != m_asks.rend() && it->second < 0; ++it) it->second = nowMs;
    if (m_deadlineAfterWrite) {
        m_deadlineAfterWrite = false;
        m_deadline = nowMs + m_settings.timeoutMs;
    }
}

int64_t Engine::nextDeadline() const {
    if (lingering(m_now)) return std::min(m_lingerEnd, m_lastHeard + kQuietMs);
    if (finished() || m_state == State::Idle) return -1;
    if (canProduce()) return m_now;
    if (m_role == Role::Receive) return receiveDeadline();
    if (m_deadlineAfterWrite) return m_now + m_settings.timeoutMs;  // not written yet
    return m_deadline;
}

// --- events -----------------------------------------------------------------

void Engine::onEvent(Reader::Event ev) {
    switch (ev) {
        case Reader::Event::None:
            return;
        case Reader::Event::Cancel:
            return fail(ErrorNo::PeerError, "The other side cancelled the transfer", false);
        case Reader::Event::Header: {
            const Header& h = m_reader.header();
            log(std::string("got ") + frameName(h.type) + " " + std::to_string(h.position()));
            if (h.type == ZCAN || h.type == ZABORT)
                return fail(ErrorNo::PeerError, "The other side cancelled the transfer", false);
            return m_role == Role::Send ? senderHeader(h) : receiverHeader(h);
        }
        case Reader::Event::BadHeader:
            log("damaged header");
            countError(ErrorNo::Damaged);
            if (m_role != Role::Receive) return;
            if (m_state == State::ReceiveData) return requestData();
            if (m_state == State::ReceiveInit && retry(ErrorNo::Damaged))
                sendHex(Header::withPosition(ZNAK, 0));
            return;
        case Reader::Event::Data:
            if (m_role == Role::Receive) return receiverData();
            return;  // a sender takes no data subpackets
        case Reader::Event::BadData:
            log("damaged subpacket");
            countError(ErrorNo::Damaged);
            if (m_role != Role::Receive) return;
            if (m_state == State::ReceiveData) return requestData();
            if (m_state == State::ReceiveInit && retry(ErrorNo::Damaged))
                sendHex(Header::withPosition(ZNAK, 0));  // the file information: send it again
            return;
    }
}

void Engine::senderHeader(const Header& h) {
    if (h.type == ZCHALLENGE) return sendHex(Header::withPosition(ZACK, h.position()));
    if (h.type == ZFERR)
        return fail(ErrorNo::Protocol, "The receiver could not write the file", false);
    switch (m_state) {
        case State::SendInit:
            if (h.type != ZRINIT) return;
            m_dataForm =
                (h.zf0() & CANFC32) && m_settings.crc32 ? HeaderForm::Bin32 : HeaderForm::Bin16;
            m_escaper = Escaper((h.zf0() & ESCCTL) != 0 || m_settings.escapeControls);
            m_rxBufLen = h.p[0] | h.p[1] << 8;
            m_retries = 0;
            return nextFile();
        case State::SendFile:
            if (h.type == ZRPOS) {
                if (m_fileInfoAt >= 0) {
                    const int64_t rtt = m_now - m_fileInfoAt;
                    m_rttMs = m_rttMs < 0 ? rtt : std::min(m_rttMs, rtt);
                    sizeWindow();
                }
                m_resumedFrom = h.position();
                m_acked = h.position();
                m_retries = 0;
                setState(State::SendData);
                return restartData(h.position());
            }
            if (h.type == ZSKIP) {
                log("receiver skipped " + m_source->name());
                ++m_filesSkipped;
                m_skipped += (m_skipped.empty() ? "" : ", ") + m_source->name();
                ++m_fileIndex;
                return nextFile();
            }
            if (h.type == ZNAK) {
                // It did not get the file information.
                countError(ErrorNo::Nak);
                if (retry(ErrorNo::Nak)) sendFileInfo();
            }
            // A ZRINIT here is mostly the answer to our ZRQINIT from a
            // receiver that had started first. Sending ZFILE again would
            // make it answer twice and cut the stream that follows; if
            // ZFILE was really lost, the time-out sends it again.
            return;
            return;
        case State::SendData:
        case State::SendEof:
            if (h.type == ZACK) {
                if (h.position() <= m_pos && h.position() > m_acked) {
                    m_acked = h.position();
                    m_retries = 0;
                    learnFromAck();
                    // The line carries again: back towards full subpackets.
                    m_blockLen = std::min(m_blockLen * 2, m_settings.subpacket);
                }
                if (m_waitAck && h.position() == m_pos) {
                    m_waitAck = false;
                    m_needDataHeader = true;
                }
                return;
            }
            if (h.type == ZRPOS) {
                countError(ErrorNo::Nak);
                if (h.position() == m_lastRpos) {
                    if (!retry(ErrorNo::Nak)) return;
                    // The same place damaged again: shorter subpackets get
                    // through a noisy line more often.
                    m_blockLen = std::max(64, m_blockLen / 2);
                } else {
                    m_retries = 0;
                }
                m_lastRpos = h.position();
                setState(State::SendData);
                return restartData(h.position());
            }
            if (m_state == State::SendEof && h.type == ZRINIT) {
                log("file confirmed: " + m_source->name());
                ++m_stats.filesDone;
                ++m_fileIndex;
                m_retries = 0;
                return nextFile();
            }
            if (m_state == State::SendEof && h.type == ZNAK) {
                countError(ErrorNo::Nak);
                if (retry(ErrorNo::Nak)) sendEof();
            }
            return;
        case State::SendFin:
            if (h.type == ZFIN) {
                m_out += "OO";
                return succeed();
            }
            if (h.type == ZNAK || h.type == ZRINIT) return sendHex(Header::withPosition(ZFIN, 0));
            return;
        default:
            return;
    }
}

int64_t Engine::receiveDeadline() const {
    // After our ZFIN only a short silence; otherwise a time-out without
    // progress: bytes that lead nowhere (a sender streaming on that never
    // heard our ZRPOS) do not put off asking again.
    if (m_state == State::ReceiveFin) return m_lastHeard + kFinWaitMs;
    return m_lastProgress + m_settings.timeoutMs;
}

void Engine::receiverHeader(const Header& h) {
    if (m_state != State::ReceiveData) m_lastProgress = m_now;
    switch (m_state) {
        case State::ReceiveInit:
            switch (h.type) {
                case ZRQINIT:
                case ZEOF:  // our ZRINIT after the last file was lost
                    return sendRinit();
                case ZSINIT:
                    return;  // its subpacket (the attention string) comes next
                case ZFILE:
                    m_fileHeader = h;
                    return;  // the file information comes next
                case ZFIN:
                    sendHex(Header::withPosition(ZFIN, 0));
                    m_oo = 0;
                    return setState(State::ReceiveFin);
                case ZDATA:
                    m_reader.skipData();
                    return sendRinit();
                default:
                    return;
            }
        case State::ReceiveData:
            switch (h.type) {
                case ZDATA:
                    if (h.position() != m_pos) {
                        // Data from a place we are not at: ask for ours.
                        m_reader.skipData();
                        return requestData();
                    }
                    m_awaitingData = false;
                    m_lastProgress = m_now;
                    return;
                case ZEOF:
                    // Beyond us: data went missing. Short of us: stale.
                    if (h.position() > m_pos) return requestData();
                    if (h.position() < m_pos) return;
                    closeSink(true);
                    if (finished()) return;
                    ++m_stats.filesDone;
                    log("file complete: " + m_stats.fileName);
                    m_retries = 0;
                    sendRinit();
                    return setState(State::ReceiveInit);
                case ZFILE:
                    // The sender did not hear our ZRPOS (or sent ZFILE twice).
                    m_reader.skipData();
                    return requestData();
                default:
                    return;
            }
        case State::ReceiveFin:
            if (h.type == ZFIN) sendHex(Header::withPosition(ZFIN, 0));
            return;
        default:
            return;
    }
}

void Engine::receiverData() {
    const std::string& data = m_reader.data();
    const char end = m_reader.dataEnd();
    const uint8_t frame = m_reader.header().type;
    if (m_state == State::ReceiveInit) {
        if (frame == ZSINIT) return sendHex(Header::withPosition(ZACK, 1));
        if (frame == ZFILE) return acceptFile(data);
        return;
    }
    if (m_state != State::ReceiveData || frame != ZDATA) return;
    if (!data.empty()) {
        if (!m_sink->write(data.data(), data.size()))
            return fail(ErrorNo::FileError, "Cannot write " + m_stats.fileName);
        m_pos += static_cast<int64_t>(data.size());
        m_stats.bytes = m_pos;
        m_retries = 0;
    }
    m_lastProgress = m_now;
    if (end == ZCRCQ || end == ZCRCW) sendHex(Header::withPosition(ZACK, m_pos));
}

void Engine::onTimeout() {
    log(std::string("time-out in ") + toString(m_state));
    if (m_state == State::ReceiveFin) return succeed();  // the "OO" was lost: no matter
    if (m_state == State::SendFin) {
        if (++m_retries >= kFinTries) return succeed();
        sendHex(Header::withPosition(ZFIN, 0));
        return expectAnswer();
    }
    countError(ErrorNo::Timeout);
    if (!retry(ErrorNo::Timeout)) return;
    switch (m_state) {
        case State::SendInit:
            sendHex(Header::withPosition(ZRQINIT, 0));
            return expectAnswer();
        case State::SendFile:
            return sendFileInfo();
        case State::SendData:
            if (m_waitAck) {
                // A ZCRCW ended the frame and its ZACK did not come: the
                // receiver waits for a header, so start again from the last
                // place it confirmed.
                return restartData(m_acked);
            }
            // The window is full and no ZACK came. The line may just be
            // slow to carry what is queued (a ZACK comes only once the
            // receiver has read up to its ZCRCQ), or a ZACK was lost: ask
            // again with an empty ZCRCQ, which costs nothing on a slow
            // line. Lost data the receiver asks for itself (ZRPOS).
            appendSubpacket(m_out, {}, ZCRCQ, m_dataForm == HeaderForm::Bin32, m_escaper);
            return expectAnswer();
        case State::SendEof:
            return sendEof();
        case State::ReceiveInit:
            m_lastProgress = m_now;
            return sendRinit();
        case State::ReceiveData:
            m_lastProgress = m_now;
            return sendRpos();
        default:
            return;
    }
}

// --- sending ----------------------------------------------------------------

void Engine::sendHeader(const Header& h, HeaderForm form) {
    log(std::string("send ") + frameName(h.type) + " " + std::to_string(h.position()));
    m_out += encodeHeader(h, form, m_escaper);
}

void Engine::sendBin(const Header& h) { sendHeader(h, m_dataForm); }

void Engine::expectAnswer() {
    m_deadlineAfterWrite = true;
    m_deadline = m_now + m_settings.timeoutMs;
}

void Engine::nextFile() {
    m_reader.skipData();
    if (m_fileIndex >= m_sources.size()) {
        m_retries = 0;
        sendHex(Header::withPosition(ZFIN, 0));
        expectAnswer();
        return setState(State::SendFin);
    }
    m_source = m_sources[m_fileIndex];
    m_stats.fileName = m_source->name();
    m_stats.total = m_source->size();
    m_stats.bytes = 0;
    m_resumedFrom = 0;
    m_pos = m_acked = 0;
    m_lastRpos = -1;
    m_blockLen = m_settings.subpacket;
    setState(State::SendFile);
    sendFileInfo();
}

void Engine::sendFileInfo() {
    const uint8_t conversion = m_settings.crashRecovery ? ZCRESUM : ZCBIN;
    sendBin(Header::withFlags(ZFILE, conversion));
    int64_t left = 0;
    for (size_t i = m_fileIndex; i < m_sources.size(); ++i) left += m_sources[i]->size();
    std::string info = m_source->name();
    info += '\0';
    char attrs[128];
    // Length, modification time (octal), mode (octal: a plain file,
    // rw-r--r--), serial number, files left, bytes left.
    snprintf(attrs, sizeof attrs, "%" PRId64 " %" PRIo64 " 100644 0 %zu %" PRId64, m_source->size(),
             static_cast<uint64_t>(std::max<int64_t>(0, m_source->mtime())),
             m_sources.size() - m_fileIndex, left);
    info += attrs;
    info += '\0';
    appendSubpacket(m_out, info, ZCRCW, m_dataForm == HeaderForm::Bin32, m_escaper);
    m_fileInfoAt = -2;  // the round trip counts from when it is written
    expectAnswer();
}

void Engine::restartData(int64_t pos) {
    if (pos < 0 || (m_source->size() >= 0 && pos > m_source->size()))
        return fail(ErrorNo::Protocol, "The receiver asked for a position outside the file");
    if (pos != m_pos && !m_source->seek(pos))
        return fail(ErrorNo::FileError, "Cannot go back in " + m_source->name());
    // Whatever was not written yet is from the old place.
    m_out.clear();
    m_pos = pos;
    m_acked = pos;  // the receiver has everything before the place it asks for
    m_stats.bytes = pos;
    m_needDataHeader = true;
    m_waitAck = false;
    m_sinceQ = m_sinceW = 0;
    m_asks.clear();
    m_rateFromPos = pos;
    m_rateFromAt = m_now;
    m_deadline = -1;
    m_deadlineAfterWrite = false;
}

bool Engine::canProduce() const {
    if (m_state != State::SendData || m_waitAck || finished()) return false;
    if (m_out.size() >= static_cast<size_t>(m_settings.burst)) return false;
    if (m_window > 0 && m_pos - m_acked >= m_window) return false;
    return true;
}

void Engine::learnFromAck() {
    // The question this ZACK answers: how long the round trip took.
    int64_t askedAt = -1;
    while (!m_asks.empty() && m_asks.front().first <= m_acked) {
        if (m_asks.front().first == m_acked) askedAt = m_asks.front().second;
        m_asks.pop_front();
    }
    if (askedAt >= 0) {
        const int64_t rtt = m_now - askedAt;
        m_rttMs = m_rttMs < 0 ? rtt : std::min(m_rttMs, rtt);
    }
    // What the line carried since the data started (or restarted).
    const int64_t elapsed = m_now - m_rateFromAt;
    if (elapsed >= 500 && m_acked - m_rateFromPos >= kMinAsk)
        m_measuredRate = (m_acked - m_rateFromPos) * 1000 / elapsed;
    sizeWindow();
}

void Engine::produce() {
    if (!canProduce()) return;
    m_chunk.resize(static_cast<size_t>(m_blockLen));
    const bool crc32 = m_dataForm == HeaderForm::Bin32;
    while (canProduce()) {
        if (m_needDataHeader) {
            sendBin(Header::withPosition(ZDATA, m_pos));
            m_needDataHeader = false;
        }
        // Fill the subpacket; a short read is not yet the end of the file.
        size_t got = 0;
        while (got < m_chunk.size()) {
            const long n = m_source->read(m_chunk.data() + got, m_chunk.size() - got);
            if (n < 0) return fail(ErrorNo::FileError, "Cannot read " + m_source->name());
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        const std::string_view data(m_chunk.data(), got);
        m_pos += static_cast<int64_t>(got);
        m_stats.bytes = m_pos;
        if (got < m_chunk.size()) {
            appendSubpacket(m_out, data, ZCRCE, crc32, m_escaper);
            return sendEof();
        }
        m_sinceQ += static_cast<int64_t>(got);
        m_sinceW += static_cast<int64_t>(got);
        char end = ZCRCG;
        if (m_rxBufLen > 0 && m_sinceW + m_blockLen > m_rxBufLen) {
            // The receiver's buffer is full: it answers when it has written it.
            end = ZCRCW;
            m_sinceW = 0;
            m_waitAck = true;
        } else if (m_window > 0 && m_sinceQ >= m_askEvery) {
            end = ZCRCQ;
            m_sinceQ = 0;
            m_asks.emplace_back(m_pos, -1);
        }
        appendSubpacket(m_out, data, end, crc32, m_escaper);
        if (m_waitAck || (m_window > 0 && m_pos - m_acked >= m_window)) expectAnswer();
    }
}

void Engine::sendEof() {
    sendBin(Header::withPosition(ZEOF, m_pos));
    expectAnswer();
    setState(State::SendEof);
}

// --- receiving --------------------------------------------------------------

void Engine::sendRinit() {
    uint8_t flags = CANFDX | CANOVIO | (m_settings.crc32 ? CANFC32 : 0);
    if (m_settings.escapeControls) flags |= ESCCTL;
    sendHex(Header::withFlags(ZRINIT, flags));
}

void Engine::sendRpos() {
    sendHex(Header::withPosition(ZRPOS, m_pos));
    m_awaitingData = true;
}

void Engine::requestData() {
    // One request per gap: everything up to the ZDATA header that answers
    // it is what the sender had in flight, and asking again for each piece
    // would restart the sender again and again. A silence asks again.
    if (m_awaitingData) return;
    countError(ErrorNo::Nak);
    if (retry(ErrorNo::Nak)) sendRpos();
}

// The offered file is not taken: the sender goes on with its next one.
bool Engine::refuseFile(const std::string& note, bool failAtEnd) {
    log(note);
    m_stats.note = note;
    if (failAtEnd) m_refused += (m_refused.empty() ? "" : ", ") + m_stats.fileName;
    sendHex(Header::withPosition(ZSKIP, 0));
    return false;
}

void Engine::acceptFile(const std::string& info) {
    const size_t nul = info.find('\0');
    const std::string name = confineName(info.substr(0, nul));
    // After the name: the length in decimal, then the modification time in
    // octal, both optional.
    int64_t size = 0, mtime = 0;
    if (nul != std::string::npos && nul + 1 < info.size()) {
        const char* p = info.c_str() + nul + 1;
        char* end = nullptr;
        size = std::strtoll(p, &end, 10);
        if (end != p && *end == ' ') {
            const char* q = end;
            const long long t = std::strtoll(q, &end, 8);
            if (end != q && t > 0) mtime = t;
        }
    }
    m_stats.fileName = name;
    m_stats.total = std::max<int64_t>(0, size);
    m_stats.note.clear();
    m_resumedFrom = 0;
    m_pos = 0;

    // What the sender asked for a file of that name we already have.
    const uint8_t manage = m_fileHeader.zf1() & ZMMASK;
    int64_t haveSize = 0, haveTime = 0;
    const bool present = m_sink->existing(name, &haveSize, &haveTime);
    const bool newer = mtime > 0 && mtime > haveTime;
    if (!present && (m_fileHeader.zf1() & ZMSKNOLOC))
        return (void)refuseFile("skipped " + name + ": there is no such file here to update");
    if (present) {
        if (manage == ZMPROT)
            return (void)refuseFile("kept the existing " + name + ": the sender protects it");
        if (manage == ZMNEW && !newer)
            return (void)refuseFile("kept the existing " + name + ": the offered one is not newer");
        if (manage == ZMNEWL && !newer && size <= haveSize)
            return (void)refuseFile("kept the existing " + name +
                                    ": the offered one is neither newer nor longer");
        if (manage == ZMDIFF && size == haveSize && mtime == haveTime)
            return (void)refuseFile("kept the existing " + name +
                                    ": the offered one has the same length and time");
    }
    const bool append = present && manage == ZMAPND;
    const bool resume = !append && (m_settings.crashRecovery || m_fileHeader.zf0() == ZCRESUM);
    const int64_t have = resume ? m_sink->partialLength(name) : 0;
    const bool resuming = have > 0 && (size <= 0 || have <= size);

    // An offer the disk cannot hold is refused before a byte is written.
    const int64_t needed =
        std::max<int64_t>(0, size - (resuming ? have : 0)) + (append ? haveSize : 0);
    const int64_t space = size > 0 ? m_sink->freeSpace() : -1;
    if (space >= 0 && needed > space - kSpaceMargin) {
        return (void)refuseFile("refused " + name + ": " + std::to_string(size) +
                                    " bytes offered, " + std::to_string(space) + " bytes free here",
                                true);
    }

    if (resuming && m_sink->openResume(name, have)) {
        log("resuming " + name + " at " + std::to_string(have));
        m_pos = have;
        m_resumedFrom = have;
    } else if (append) {
        if (!m_sink->openAppend(name)) return fail(ErrorNo::FileError, "Cannot append to " + name);
        m_stats.note = "appended to the existing " + name;
        log(m_stats.note);
    } else if (!m_sink->open(name)) {
        return fail(ErrorNo::FileError, "Cannot create " + name);
    }
    m_sink->setModificationTime(mtime);
    m_fileOpen = true;
    m_stats.bytes = m_pos;
    m_retries = 0;
    setState(State::ReceiveData);
    sendRpos();
}

// --- outcome ----------------------------------------------------------------

void Engine::countError(int code) {
    ++m_stats.errors;
    m_stats.lastError = code;
}

bool Engine::retry(int code) {
    if (++m_retries <= m_settings.retryLimit) return true;
    const char* what = code == ErrorNo::Timeout ? "The other side stopped answering"
                                                : "Too many damaged or repeated frames";
    fail(ErrorNo::RetryLimit, what);
    return false;
}

void Engine::fail(int code, const std::string& reason, bool tellPeer) {
    if (finished()) return;
    log("failed: " + reason);
    m_stats.lastError = code;
    if (tellPeer) sendCancel();
    closeSink(false);
    m_outcome = code == ErrorNo::Aborted ? Outcome::Aborted : Outcome::Failed;
    m_reason = reason;
    setState(State::Done);
}

void Engine::succeed() {
    if (finished()) return;
    setState(State::Done);
    if (!m_refused.empty()) {
        // What was offered and could not be stored is missing: no success.
        m_outcome = Outcome::Failed;
        m_stats.lastError = ErrorNo::FileError;
        m_reason = "Not enough space here for " + m_refused;
        return;
    }
    if (m_filesSkipped > 0) {
        m_outcome = Outcome::Failed;
        m_stats.lastError = ErrorNo::Protocol;
        m_reason = "The receiver refused " + m_skipped;
        return;
    }
    m_outcome = Outcome::Success;
}

void Engine::closeSink(bool complete) {
    if (!m_fileOpen) return;
    m_fileOpen = false;
    if (!m_sink->close(complete) && complete)
        fail(ErrorNo::FileError, "Cannot finish writing " + m_stats.fileName);
}

void Engine::setState(State s) {
    if (s != m_state) log(std::string("state ") + toString(s));
    m_state = s;
}

void Engine::log(const std::string& line) {
    if (m_log) m_log(line);
}

}  // namespace nvx::platform::transfer::zmodem
