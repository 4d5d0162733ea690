// Framing, block checks and the packet reader (see Packet.h).
#include "platform/transfer/kermit/Packet.h"

#include <string_view>

namespace nvx::platform::kermit {

// Turns packets into bytes for the wire and finds them again however the incoming bytes are split.
// encodePacket derives the length from the data and the block check, and blockCheck covers
// everything after the mark. On the way in, push feeds a state machine one character at a time,
// and m_need counts down to the point where finish verifies the whole buffer. Results leave
// through the sink during push itself.
uint16_t crc16Kermit(const std::string& text) {
    uint16_t crc = 0;
    for (unsigned char c : text) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return crc;
}

// Types 2 and 3 split their value into groups of at most six bits, so each character stays
// printable. Any other type folds bits 6 and 7 of the sum into the low six: a sum of 200 gives 200
// + 3 = 203, and 203 & 63 = 11, sent as '+'.
std::string blockCheck(const std::string& text, int type) {
    if (type == 3) {
        const uint16_t crc = crc16Kermit(text);
        return {tochar((crc >> 12) & 0x0F), tochar((crc >> 6) & 0x3F), tochar(crc & 0x3F)};
    }
    unsigned sum = 0;
    for (unsigned char c : text) sum += c;
    if (type == 2) return {tochar((sum >> 6) & 0x3F), tochar(sum & 0x3F)};
    return {tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F)};
}

std::string encodePacket(const Packet& p, int checkType, char eol) {
    const int checkLen = checkType == 2 ? 2 : checkType == 3 ? 3 : 1;
    const int len = static_cast<int>(p.data.size()) + checkLen;
    std::string body;
    // A short LEN also counts SEQ and TYPE, hence the + 2; the long length counts only data and
    // check. With a one-character check, 91 data characters give LEN 94 and still fit, while 92
    // take the long form with digits 0 and 93.
    if (len + 2 <= kMaxShortLen) {
        body += tochar(len + 2);
        body += tochar(p.seq & 63);
        body += p.type;
    } else {
        std::string header{tochar(0), tochar(p.seq & 63), p.type, tochar(len / 95),
                           tochar(len % 95)};
        body = header + blockCheck(header, 1);
    }
    body += p.data;
    std::string out(1, kMark);
    out += body;
    out += blockCheck(body, checkType);
    out += eol;
    return out;
}

const char* PacketReader::toString(State s) {
    switch (s) {
        case State::Hunt:
            return "Hunt";
        case State::Len:
            return "Len";
        case State::Header:
            return "Header";
        case State::Body:
            return "Body";
    }
    return "?";
}

// Leaves m_checkType alone, because push calls this after every packet.
void PacketReader::reset() {
    m_state = State::Hunt;
    m_buf.clear();
    m_need = 0;
    m_long = false;
}

void PacketReader::push(const char* data, size_t n, const Sink& sink) {
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        // A mark always starts a packet afresh: whatever came before it was
        // a fragment of a damaged one.
        if (c == kMark) {
            reset();
            m_state = State::Len;
            continue;
        }
        switch (m_state) {
            case State::Hunt:
                break;
            case State::Len: {
                m_buf.assign(1, c);
                const int len = unchar(c);
                if (len == 0) {
                    m_long = true;
                    m_state = State::Header;
                    m_need = 5;  // SEQ TYPE LENX1 LENX2 HCHECK
                } else if (len >= 3 && len <= 95) {
                    // 95 is one more than allowed; one peer sends it anyway.
                    m_long = false;
                    m_state = State::Body;
                    m_need = static_cast<size_t>(len);
                } else {
                    sink(Event::Damaged, Packet{});
                    reset();
                }
                break;
            }
            case State::Header:
                m_buf += c;
                if (--m_need == 0) {
                    const std::string header = m_buf.substr(0, 5);
                    const int len = unchar(m_buf[3]) * 95 + unchar(m_buf[4]);
                    // The header check guards the length, since a corrupted one would have the
                    // reader wait for the wrong number of characters.
                    if (blockCheck(header, 1)[0] != m_buf[5] || len < 1 || len > kMaxReadLen) {
                        sink(Event::Damaged, Packet{});
                        reset();
                    } else {
                        m_state = State::Body;
                        m_need = static_cast<size_t>(len);
                    }
                }
                break;
            case State::Body:
                m_buf += c;
                if (--m_need == 0) {
                    // finish reads m_buf and m_long, so the reset has to come after it.
                    finish(sink);
                    reset();
                }
                break;
        }
    }
}

void PacketReader::finish(const Sink& sink) {
    Packet p;
    p.seq = unchar(m_buf[1]);
    p.type = m_buf[2];
    const size_t dataStart = m_long ? 6 : 3;
    // Packets that may come before the block check was agreed (or after it
    // went wrong) are also accepted with the single-character check; so
    // are a client's commands, which go with it whatever was agreed.
    const bool mayUseType1 = std::string_view("SIERGCKH").find(p.type) != std::string_view::npos;
    // The agreed check goes first, then type 1 if the packet type allows it. With type 3 agreed,
    // an 'S' packet of LEN 3 leaves 4 characters in m_buf, fewer than 3 + 3, so the loop moves on
    // to type 1.
    for (int type : {m_checkType, 1}) {
        const size_t checkLen = type == 2 ? 2 : type == 3 ? 3 : 1;
        if (p.seq > 63) break;
        if (m_buf.size() < dataStart + checkLen) {
            // Too short for this check: a short packet may still carry type 1.
            if (!mayUseType1 || type == 1) break;
            continue;
        }
        const size_t dataEnd = m_buf.size() - checkLen;
        if (blockCheck(m_buf.substr(0, dataEnd), type) == m_buf.substr(dataEnd)) {
            p.data = m_buf.substr(dataStart, dataEnd - dataStart);
            sink(Event::Good, p);
            return;
        }
        if (!mayUseType1 || type == 1) break;
    }
    // seq and type are passed on as read, without a matching check, and data stays empty.
    sink(Event::Damaged, p);
}

}  // namespace nvx::platform::kermit
