// XMODEM, XMODEM-CRC, XMODEM-1K and YMODEM batch (see Engine.h).
//
// Sender: waits for the receiver's 'C' (CRC) or NAK (checksum), then sends
// one block at a time and waits for its ACK; a NAK or a time-out brings the
// same block again. EOT ends a file. YMODEM puts block 0 (name, length,
// time) before each file and an empty block 0 after the last.
// Receiver: asks, checks each block's number, complement and check, ACKs a
// good or repeated block, NAKs a damaged one, and cancels on a block out of
// sequence.
#include "platform/transfer/xmodem/Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace nvx::platform::transfer::xmodem {

namespace {

constexpr int kRequestIntervalMs = 3000;  // the receiver asks again this often
constexpr int kBlockGapMs = 1000;         // a block that stops this long is damaged
constexpr int kCancelCount = 8;

}  // namespace

uint16_t crc16(const char* data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<unsigned char>(data[i]) << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

uint8_t checksum(const char* data, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(data[i]);
    return static_cast<uint8_t>(sum & 0xFF);
}

Engine::Engine(Role role, const Settings& settings) : m_role(role), m_settings(settings) {
    m_settings.timeoutMs = std::max(100, m_settings.timeoutMs);
    m_settings.retryLimit = std::max(1, m_settings.retryLimit);
}

const char* Engine::toString(State s) {
    switch (s) {
        case State::Idle:
            return "Idle";
        case State::SendWaitStart:
            return "SendWaitStart";
        case State::SendBlock:
            return "SendBlock";
        case State::SendEot:
            return "SendEot";
        case State::SendWaitNext:
            return "SendWaitNext";
        case State::SendFinalBlock:
            return "SendFinalBlock";
        case State::ReceiveStart:
            return "ReceiveStart";
        case State::ReceiveBlocks:
            return "ReceiveBlocks";
        case State::Done:
            return "Done";
    }
    return "?";
}

void Engine::emit(const std::string& bytes) {
    m_out += bytes;
    m_unwritten = true;
}

std::string Engine::takeOutput() { return std::exchange(m_out, std::string()); }

void Engine::written(int64_t nowMs) {
    // What waits for the peer counts from when our last bytes left.
    if (!finished() && m_unwritten) m_waitFrom = std::max(m_waitFrom, nowMs);
    m_unwritten = false;
}

void Engine::countError(int code) {
    ++m_stats.errors;
    m_stats.lastError = code;
}

void Engine::fail(int code, const std::string& why, bool tellPeer) {
    if (finished()) return;
    if (tellPeer) emit(std::string(kCancelCount, CAN));
    if (m_fileOpen && m_sink) m_sink->close(false);
    m_fileOpen = false;
    m_stats.lastError = code;
    m_reason = why;
    m_outcome = code == ErrorNo::Aborted ? Outcome::Aborted : Outcome::Failed;
    m_state = State::Done;
}

void Engine::succeed() {
    m_outcome = Outcome::Success;
    m_state = State::Done;
}

void Engine::start(int64_t nowMs) {
    m_now = nowMs;
    m_waitFrom = nowMs;
    if (m_role == Role::Send) {
        if (m_sources.empty() || !m_sources[0])
            return fail(ErrorNo::FileError, "No file to send", false);
        if (!batch()) m_sources.resize(1);
        m_state = State::SendWaitStart;
        nextFile();
        return;
    }
    if (!m_sink) return fail(ErrorNo::FileError, "No place for received files", false);
    m_wantCrc = crcVariant();
    m_awaitHeader = batch();
    m_expected = batch() ? 0 : 1;
    m_state = State::ReceiveStart;
    request();
}

void Engine::abort(int64_t nowMs) {
    m_now = nowMs;
    fail(ErrorNo::Aborted, "Cancelled", true);
}

void Engine::lineFailed(const std::string& why) { fail(ErrorNo::LineError, why, false); }

void Engine::receive(const char* data, size_t n, int64_t nowMs) {
    m_now = nowMs;
    if (finished() || n == 0) return;
    if (m_role == Role::Send) {
        for (size_t i = 0; i < n && !finished(); ++i) senderByte(data[i]);
        return;
    }
    m_in.append(data, n);
    m_lastByteAt = nowMs;
    m_waitFrom = nowMs;
    receiverBytes();
}

void Engine::tick(int64_t nowMs) {
    m_now = nowMs;
    if (finished()) return;
    const int64_t due = nextDeadline();
    if (due < 0 || nowMs < due) return;
    if (m_role == Role::Send)
        senderTimeout();
    else
        receiverTimeout();
}

int64_t Engine::nextDeadline() const {
    if (finished() || m_state == State::Idle) return -1;
    if (m_role == Role::Send) {
        // A block waits half as long again as the receiver does: a receiver
        // that missed it asks first, and both sides never time out together
        // (a resent block and a NAK crossing would get two ACKs for one block).
        const bool block = m_state != State::SendWaitStart && m_state != State::SendWaitNext;
        return m_waitFrom + (block ? m_settings.timeoutMs * 3 / 2 : m_settings.timeoutMs);
    }
    int64_t due = m_waitFrom + (m_state == State::ReceiveStart
                                    ? std::min(kRequestIntervalMs, m_settings.timeoutMs)
                                    : m_settings.timeoutMs);
    if (m_purging || !m_in.empty()) due = std::min(due, m_lastByteAt + kBlockGapMs);
    return due;
}

// ---- Sending ----

bool Engine::nextFile() {
    m_source = m_fileIndex < m_sources.size() ? m_sources[m_fileIndex] : nullptr;
    m_sourceDone = false;
    m_blockNo = batch() ? 0 : 1;
    if (m_source) {
        m_stats.fileName = m_source->name();
        m_stats.total = std::max<int64_t>(0, m_source->size());
        m_stats.bytes = 0;
    }
    return m_source != nullptr;
}

void Engine::senderByte(char c) {
    if (c == CAN) {
        // Two in a row: a lone CAN may be line noise.
        if (++m_cans >= 2) fail(ErrorNo::PeerError, "The receiver cancelled the transfer", false);
        return;
    }
    m_cans = 0;
    switch (m_state) {
        case State::SendWaitStart:
        case State::SendWaitNext:
            // The receiver asks for the first block: 'C' for CRC, NAK for a sum.
            if (c != 'C' && c != NAK) return;
            if (m_state == State::SendWaitStart) m_useCrc = c == 'C';
            m_retries = 0;
            if (m_blockNo == 0)
                sendHeaderBlock();
            else
                sendDataBlock();
            return;
        case State::SendBlock:
            if (c == ACK) {
                m_retries = 0;
                if (m_headerBlock) {
                    // Block 0 taken: the receiver asks again before the data.
                    // (Data block numbers wrap to 0 too: after 256 blocks.)
                    m_headerBlock = false;
                    m_blockNo = 1;
                    m_state = State::SendWaitNext;
                    m_waitFrom = m_now;
                    return;
                }
                m_stats.bytes += m_lastBlockBytes;
                m_blockNo = (m_blockNo + 1) & 0xFF;
                sendDataBlock();
            } else if (c == NAK) {
                countError(ErrorNo::Nak);
                resend();
            }
            return;
        case State::SendEot:
            if (c == ACK) {
                ++m_stats.filesDone;
                if (!batch()) return succeed();
                ++m_fileIndex;
                nextFile();
                // The receiver asks with 'C' for the next block 0.
                m_state = State::SendWaitNext;
                m_waitFrom = m_now;
            } else if (c == NAK) {
                // YMODEM receivers answer the first EOT with a NAK.
                resend();
            }
            return;
        case State::SendFinalBlock:
            if (c == ACK) succeed();
            if (c == NAK) resend();
            return;
        default:
            return;
    }
}

void Engine::sendHeaderBlock() {
    std::string payload;
    if (!m_source) {
        // An empty block 0 ends the batch.
        payload.assign(128, '\0');
        m_lastBlock.clear();
        sendBlock(0, payload);
        m_state = State::SendFinalBlock;
        return;
    }
    char info[96];
    std::snprintf(info, sizeof info, "%lld %llo 100644",
                  static_cast<long long>(std::max<int64_t>(0, m_source->size())),
                  static_cast<unsigned long long>(std::max<int64_t>(0, m_source->mtime())));
    payload = m_source->name();
    payload += '\0';
    payload += info;
    payload += '\0';
    payload.resize(payload.size() <= 128 ? 128 : 1024, '\0');
    m_lastBlockBytes = 0;
    m_headerBlock = true;
    sendBlock(0, payload);
}

void Engine::sendDataBlock() {
    if (m_sourceDone) {
        m_state = State::SendEot;
        m_lastBlock = std::string(1, EOT);
        emit(m_lastBlock);
        m_waitFrom = m_now;
        return;
    }
    const bool longBlocks = m_settings.variant == Variant::Xmodem1k || batch();
    const int64_t left = m_source->size() - m_stats.bytes;
    // Short tails go in 128-byte blocks: less padding on the line.
    const size_t size = longBlocks && (m_source->size() < 0 || left > 896) ? 1024 : 128;
    std::string payload(size, SUB);
    size_t got = 0;
    while (got < size) {
        const long n = m_source->read(payload.data() + got, size - got);
        if (n < 0) return fail(ErrorNo::FileError, "Cannot read " + m_source->name(), true);
        if (n == 0) {
            m_sourceDone = true;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got == 0) return sendDataBlock();  // nothing left: EOT
    payload.resize(size, SUB);
    std::fill(payload.begin() + static_cast<std::ptrdiff_t>(got), payload.end(), SUB);
    m_lastBlockBytes = static_cast<int64_t>(got);
    sendBlock(m_blockNo, payload);
}

void Engine::sendBlock(int number, const std::string& payload) {
    std::string b;
    b.reserve(payload.size() + 5);
    b += payload.size() == 1024 ? STX : SOH;
    b += static_cast<char>(number & 0xFF);
    b += static_cast<char>(0xFF - (number & 0xFF));
    b += payload;
    if (m_useCrc) {
        const uint16_t crc = crc16(payload.data(), payload.size());
        b += static_cast<char>(crc >> 8);
        b += static_cast<char>(crc & 0xFF);
    } else {
        b += static_cast<char>(checksum(payload.data(), payload.size()));
    }
    m_lastBlock = b;
    emit(b);
    if (m_state != State::SendFinalBlock) m_state = State::SendBlock;
    m_waitFrom = m_now;
}

void Engine::resend() {
    if (++m_retries > m_settings.retryLimit) {
        return fail(ErrorNo::RetryLimit,
                    "The receiver did not take block " + std::to_string(m_blockNo) + " after " +
                        std::to_string(m_settings.retryLimit) + " tries",
                    true);
    }
    emit(m_lastBlock);
    m_waitFrom = m_now;
}

void Engine::senderTimeout() {
    countError(ErrorNo::Timeout);
    if (m_state == State::SendWaitStart || m_state == State::SendWaitNext) {
        if (++m_retries > m_settings.retryLimit)
            return fail(ErrorNo::Timeout, "The receiver never asked for the file", true);
        m_waitFrom = m_now;
        return;
    }
    resend();
}

// ---- Receiving ----

void Engine::request() {
    emit(std::string(1, m_wantCrc ? 'C' : NAK));
    ++m_requests;
    m_waitFrom = m_now;
}

// Something arrived damaged: drop everything until the line has been quiet
// for a moment, then ask for the block again with one NAK. Answering at
// once could send two NAKs for one block, and the sender would take the
// second as refusing the next.
void Engine::startPurge() {
    countError(ErrorNo::Damaged);
    m_in.clear();
    m_purging = true;
}

void Engine::receiverBytes() {
    if (m_purging) {
        m_in.clear();
        return;
    }
    while (!m_in.empty() && !finished()) {
        const char c = m_in[0];
        if (c == SOH || c == STX) {
            const size_t size = c == STX ? 1024 : 128;
            const size_t need = 3 + size + (m_wantCrc ? 2 : 1);
            if (m_in.size() < need) return;  // the rest is on its way
            const int number = static_cast<unsigned char>(m_in[1]);
            const int complement = static_cast<unsigned char>(m_in[2]);
            const std::string payload = m_in.substr(3, size);
            bool good = number + complement == 0xFF;
            if (m_wantCrc) {
                const uint16_t crc = crc16(payload.data(), size);
                good = good && static_cast<unsigned char>(m_in[3 + size]) == (crc >> 8) &&
                       static_cast<unsigned char>(m_in[4 + size]) == (crc & 0xFF);
            } else {
                good = good &&
                       static_cast<unsigned char>(m_in[3 + size]) == checksum(payload.data(), size);
            }
            if (!good) return startPurge();
            m_in.erase(0, need);
            m_cans = 0;
            takeBlock(number, payload);
        } else if (c == EOT) {
            m_in.erase(0, 1);
            m_cans = 0;
            if (m_state == State::ReceiveBlocks || !batch()) endOfFile();
        } else if (c == CAN) {
            m_in.erase(0, 1);
            if (++m_cans >= 2) fail(ErrorNo::PeerError, "The sender cancelled the transfer", false);
        } else if (m_state == State::ReceiveBlocks) {
            return startPurge();  // a damaged block start
        } else {
            m_in.erase(0, 1);  // leftovers before the first block
        }
    }
}

bool Engine::headerBlock(const std::string& payload) {
    const size_t nameEnd = payload.find('\0');
    const std::string name = payload.substr(0, nameEnd);
    if (name.empty()) {
        emit(std::string(1, ACK));
        succeed();
        return false;
    }
    m_length = -1;
    int64_t mtime = 0;
    if (nameEnd != std::string::npos) {
        const std::string info = payload.substr(nameEnd + 1);
        const char* p = info.c_str();
        char* end = nullptr;
        const long long len = std::strtoll(p, &end, 10);
        if (end != p && len >= 0) m_length = len;
        if (end && *end == ' ') {
            const char* q = end;
            const long long t = std::strtoll(q, &end, 8);
            if (end != q && t > 0) mtime = t;
        }
    }
    const std::string stored = confineName(name);
    if (!m_sink->open(stored)) {
        fail(ErrorNo::FileError, "Cannot create " + stored, true);
        return false;
    }
    m_sink->setModificationTime(mtime);
    m_fileOpen = true;
    m_stats.fileName = stored;
    m_stats.total = std::max<int64_t>(0, m_length);
    m_stats.bytes = 0;
    return true;
}

void Engine::takeBlock(int number, const std::string& payload) {
    m_retries = 0;
    if (m_awaitHeader) {
        if (number != 0) return fail(ErrorNo::Protocol, "The sender skipped block 0", true);
        if (!headerBlock(payload)) return;
        m_awaitHeader = false;
        m_expected = 1;
        m_eotSeen = false;
        m_state = State::ReceiveBlocks;
        emit(std::string(1, ACK));
        request();  // and ask for the data
        return;
    }
    if (batch() && number == 0 && m_expected == 1 && m_stats.bytes == 0) {
        // Our ACK of block 0 was lost: the sender sent it again.
        emit(std::string(1, ACK));
        request();
        return;
    }
    if (number == ((m_expected - 1) & 0xFF)) {
        emit(std::string(1, ACK));  // a repeat: its ACK was lost
        return;
    }
    if (number != (m_expected & 0xFF)) {
        return fail(ErrorNo::Protocol,
                    "Block " + std::to_string(number) + " came where " +
                        std::to_string(m_expected & 0xFF) + " was due",
                    true);
    }
    if (!m_fileOpen) {
        const std::string stored = confineName(m_settings.receiveName);
        if (!m_sink->open(stored)) return fail(ErrorNo::FileError, "Cannot create " + stored, true);
        m_fileOpen = true;
        m_stats.fileName = stored;
        m_length = -1;
    }
    m_state = State::ReceiveBlocks;
    m_eotSeen = false;
    size_t keep = payload.size();
    if (m_length >= 0)
        keep = static_cast<size_t>(std::clamp<int64_t>(m_length - m_stats.bytes, 0, keep));
    if (keep > 0 && !m_sink->write(payload.data(), keep))
        return fail(ErrorNo::FileError, "Cannot write " + m_stats.fileName, true);
    m_stats.bytes += static_cast<int64_t>(keep);
    ++m_expected;
    emit(std::string(1, ACK));
}

void Engine::endOfFile() {
    if (!m_eotSeen) {
        // Make sure it was an EOT and not noise: ask for it once more.
        m_eotSeen = true;
        emit(std::string(1, NAK));
        return;
    }
    if (!m_fileOpen) {
        // XMODEM of an empty file: EOT before any block.
        const std::string stored = confineName(m_settings.receiveName);
        if (!m_sink->open(stored)) return fail(ErrorNo::FileError, "Cannot create " + stored, true);
        m_fileOpen = true;
        m_stats.fileName = stored;
    }
    m_fileOpen = false;
    if (m_length >= 0 && m_stats.bytes != m_length) {
        m_sink->close(false);
        return fail(ErrorNo::Protocol,
                    m_stats.fileName + " ended after " + std::to_string(m_stats.bytes) + " of " +
                        std::to_string(m_length) + " bytes",
                    true);
    }
    if (!m_sink->close(true))
        return fail(ErrorNo::FileError, "Cannot store " + m_stats.fileName, true);
    ++m_stats.filesDone;
    emit(std::string(1, ACK));
    if (!batch()) return succeed();
    m_awaitHeader = true;
    m_expected = 0;
    m_requests = 0;
    m_state = State::ReceiveStart;
    request();
}

void Engine::receiverTimeout() {
    if ((m_purging || !m_in.empty()) && m_now >= m_lastByteAt + kBlockGapMs) {
        // The line went quiet after damage, or a block stopped half-way.
        if (!m_purging) countError(ErrorNo::Damaged);
        m_purging = false;
        m_in.clear();
        emit(std::string(1, NAK));
        m_waitFrom = m_now;
        return;
    }
    if (m_state == State::ReceiveStart) {
        const int limit =
            std::max(3, m_settings.timeoutMs * m_settings.retryLimit / kRequestIntervalMs);
        if (m_requests >= limit) return fail(ErrorNo::Timeout, "No sender answered", true);
        // A sender that does not know CRC blocks never answers 'C'.
        if (m_wantCrc && m_requests >= 3 && !batch() && m_stats.bytes == 0 &&
            m_settings.variant != Variant::Xmodem1k)
            m_wantCrc = false;
        request();
        return;
    }
    countError(ErrorNo::Timeout);
    if (++m_retries > m_settings.retryLimit)
        return fail(ErrorNo::RetryLimit, "The sender went silent", true);
    emit(std::string(1, NAK));
    m_waitFrom = m_now;
}

}  // namespace nvx::platform::transfer::xmodem
