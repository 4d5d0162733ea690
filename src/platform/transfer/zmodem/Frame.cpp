// ZMODEM framing (see Frame.h).
#include "platform/transfer/zmodem/Frame.h"

namespace nvx::platform::transfer::zmodem {
namespace {

// Builds outgoing frames and parses incoming ones around the same two CRC tables. On the way out,
// encodeHeader() and appendSubpacket() take the CRC over the plain bytes and pass data and CRC
// through an Escaper, except for hex headers, which go out as digits. On the way in,
// Reader::push() undoes the escaping byte by byte and gathers a header in m_buf or a subpacket in
// m_data, with the CRC checked before either is reported. An accepted header decides through
// carriesData() whether the bytes after it are read as data or searched for the next header.
constexpr uint8_t XON = 0x11, XOFF = 0x13;

bool isFlowControl(uint8_t c) { return (c & 0x7f) == XON || (c & 0x7f) == XOFF; }

// Entry i is the CRC of the single byte i, high bit first, so crc16() can take a whole byte per
// step. The cast on assignment drops what is shifted past bit 15.
std::array<uint16_t, 256> makeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = crc;
    }
    return t;
}

// The bit-reversed counterpart: bits leave at the low end, which is why crc32() shifts right and
// indexes with the low byte.
std::array<uint32_t, 256> makeCrc32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
        t[i] = crc;
    }
    return t;
}

const std::array<uint16_t, 256> kCrc16 = makeCrc16Table();
const std::array<uint32_t, 256> kCrc32 = makeCrc32Table();

// Ignores the high bit, so digits with a parity bit still count. -1 marks a non-digit; push()
// rejects those, so finishHex() can combine values unchecked.
int hexValue(uint8_t c) {
    c &= 0x7f;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool carriesData(uint8_t type) {
    return type == ZDATA || type == ZFILE || type == ZSINIT || type == ZCOMMAND;
}

// The two CRCs travel in opposite byte orders: CRC-32 complemented and low byte first, CRC-16 high
// byte first. The high-first order is what lets the reader run CRC-16 over body and CRC together
// and expect 0. CRC bytes may equal ZDLE or XON, so they are escaped too.
void appendCrc(std::string& out, std::string_view covered, bool use32, const Escaper& esc) {
    if (use32) {
        const uint32_t crc = ~crc32(covered);
        for (int i = 0; i < 4; ++i) esc.append(out, static_cast<char>(crc >> (8 * i)));
    } else {
        const uint16_t crc = crc16(covered);
        esc.append(out, static_cast<char>(crc >> 8));
        esc.append(out, static_cast<char>(crc));
    }
}

}  // namespace

// The table is indexed by the FrameType value, so a new type needs its name at the same place and
// the upper bound moved.
const char* frameName(int type) {
    static const char* const names[] = {"ZRQINIT", "ZRINIT", "ZSINIT",   "ZACK",     "ZFILE",
                                        "ZSKIP",   "ZNAK",   "ZABORT",   "ZFIN",     "ZRPOS",
                                        "ZDATA",   "ZEOF",   "ZFERR",    "ZCRC",     "ZCHALLENGE",
                                        "ZCOMPL",  "ZCAN",   "ZFREECNT", "ZCOMMAND", "ZSTDERR"};
    return type >= 0 && type <= ZSTDERR ? names[type] : "unknown";
}

size_t findSessionStart(std::string_view bytes) {
    // The literal is split because "B00" are hex digits too and would otherwise be read as part of
    // the \x18 escape.
    static const std::string_view start(
        "rz\r**\x18"
        "B00");
    return bytes.find(start);
}

// The crc argument continues an earlier result: crc16(b, crc16(a)) equals the CRC of a followed by
// b. The subpacket code uses this to add the end mark.
uint16_t crc16(std::string_view data, uint16_t crc) {
    for (char c : data)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ static_cast<uint8_t>(c)]);
    return crc;
}

uint32_t crc32(std::string_view data, uint32_t crc) {
    for (char c : data) crc = (crc >> 8) ^ kCrc32[(crc ^ static_cast<uint8_t>(c)) & 0xff];
    return crc;
}

// Keeps the low 32 bits only, so positions from 4 GiB on wrap. Position 0x12345 becomes p = 45 23
// 01 00 in hex.
Header Header::withPosition(uint8_t type, int64_t pos) {
    Header h;
    h.type = type;
    for (int i = 0; i < 4; ++i) h.p[i] = static_cast<uint8_t>(pos >> (8 * i));
    return h;
}

Header Header::withFlags(uint8_t type, uint8_t zf0, uint8_t zf1, uint8_t zf2, uint8_t zf3) {
    Header h;
    h.type = type;
    h.p = {zf3, zf2, zf1, zf0};
    return h;
}

// Each byte is widened before its shift, so p[3] of 0x80 or more gives a large position, not a
// negative one. The range is 0 to 4294967295.
int64_t Header::position() const {
    return static_cast<int64_t>(p[0]) | static_cast<int64_t>(p[1]) << 8 |
           static_cast<int64_t>(p[2]) << 16 | static_cast<int64_t>(p[3]) << 24;
}

Escaper::Escaper(bool allControls) {
    for (int c = 0; c < 256; ++c) {
        // ZDLE itself; DLE, XON and XOFF with or without the high bit (a
        // line or a modem may act on them). ZDLE with the high bit is no
        // escape to a receiver and goes as it is.
        const int low = c & 0x7f;
        // The mask test matches 0x00-0x1f and 0x80-0x9f, so with allControls set even ZDLE with
        // the high bit is escaped.
        m_escape[c] = c == ZDLE || low == 0x10 || low == XON || low == XOFF ||
                      (allControls && (c & 0x60) == 0);
    }
}

// For 'a', XON, 'b' it copies "a", writes ZDLE and 'Q' (0x11 ^ 0x40 = 0x51), and leaves "b" to the
// final append.
void Escaper::append(std::string& out, std::string_view data) const {
    size_t run = 0;  // bytes copied as they are, in one go
    for (size_t i = 0; i < data.size(); ++i) {
        if (!m_escape[static_cast<uint8_t>(data[i])]) continue;
        out.append(data.substr(run, i - run));
        out += ZDLE;
        out += static_cast<char>(data[i] ^ 0x40);
        run = i + 1;
    }
    out.append(data.substr(run));
}

std::string encodeHeader(const Header& h, HeaderForm form, const Escaper& esc) {
    std::string body(1, static_cast<char>(h.type));
    for (uint8_t b : h.p) body += static_cast<char>(b);
    std::string out;
    if (form == HeaderForm::Hex) {
        static const char digits[] = "0123456789abcdef";
        // Taken before the CRC bytes join the body: five bytes plus two make the 14 digits the
        // reader counts. A ZRQINIT with four zero bytes has CRC 0 and goes out as 14 zeros.
        const uint16_t crc = crc16(body);
        body += static_cast<char>(crc >> 8);
        body += static_cast<char>(crc);
        out = {ZPAD, ZPAD, ZDLE, ZHEX};
        for (char c : body) {
            // The cast keeps bytes from 0x80 up from giving a negative index where char is signed.
            out += digits[static_cast<uint8_t>(c) >> 4];
            out += digits[c & 0xf];
        }
        out += '\r';
        out += static_cast<char>(0x8a);
        // The receiver of a ZFIN or ZACK may be about to exit: no XON.
        if (h.type != ZFIN && h.type != ZACK) out += static_cast<char>(XON);
        return out;
    }
    const bool use32 = form == HeaderForm::Bin32;
    out = {ZPAD, ZDLE, use32 ? ZBIN32 : ZBIN};
    esc.append(out, body);
    appendCrc(out, body, use32, esc);
    return out;
}

// The end mark must go out unescaped right after its ZDLE, since that pair is how the reader finds
// the end of the data. The CRC covers the data and the mark, but not the ZDLE between them.
void appendSubpacket(std::string& out, std::string_view data, char end, bool use32,
                     const Escaper& esc) {
    esc.append(out, data);
    out += ZDLE;
    out += end;
    if (use32) {
        uint32_t crc = ~crc32(std::string_view(&end, 1), crc32(data));
        for (int i = 0; i < 4; ++i) esc.append(out, static_cast<char>(crc >> (8 * i)));
    } else {
        const uint16_t crc = crc16(std::string_view(&end, 1), crc16(data));
        esc.append(out, static_cast<char>(crc >> 8));
        esc.append(out, static_cast<char>(crc));
    }
    if (end == ZCRCW) out += static_cast<char>(XON);
}

// Acts only while data is expected, so a header already being read is not lost.
void Reader::skipData() {
    if (m_state == State::Data || m_state == State::HexEnd || m_state == State::HexLf)
        m_state = State::Seek;
}

Reader::Event Reader::push(uint8_t c) {
    if (c == static_cast<uint8_t>(ZDLE)) {
        // Counts raw bytes in every state, before any unescaping. Inside data, the first CAN looks
        // like an escape, the second makes it invalid and gives BadData, and the fifth gives
        // Cancel, so the caller may see both events.
        if (++m_cans == 5) {  // once per run of CANs
            m_state = State::Seek;
            m_escaped = false;
            return Event::Cancel;
        }
    } else {
        m_cans = 0;
    }
    switch (m_state) {
        case State::Seek:
            if ((c & 0x7f) == ZPAD) m_state = State::Pad;
            return Event::None;
        case State::Pad:
            // Any number of pads is accepted, which covers the two of a hex header and the one of
            // a binary header.
            if ((c & 0x7f) == ZPAD) return Event::None;
            m_state = c == static_cast<uint8_t>(ZDLE) ? State::PadZdle : State::Seek;
            return Event::None;
        case State::PadZdle:
            return beginHeader(static_cast<char>(c & 0x7f));
        case State::HexBody: {
            if (hexValue(c) < 0) {
                m_state = State::Seek;
                return Event::BadHeader;
            }
            m_buf += static_cast<char>(c & 0x7f);
            return m_buf.size() == 14 ? finishHex() : Event::None;
        }
        case State::HexEnd:
        case State::HexLf:
            // The CR and LF after a hex header that data follows; the data
            // begins with the first byte that is not one of them.
            if ((c & 0x7f) == '\r' && m_state == State::HexEnd) {
                m_state = State::HexLf;
                return Event::None;
            }
            m_state = State::Data;
            if ((c & 0x7f) == '\n') return Event::None;
            // This byte already belongs to the data, so it goes on to the unescaping below.
            break;
        case State::BinBody:
        case State::Data:
            break;
    }
    // Binary bytes, ZDLE-escaped.
    if (!m_escaped) {
        if (c == static_cast<uint8_t>(ZDLE)) {
            m_escaped = true;
            return Event::None;
        }
        // The sender escapes its own XON and XOFF, so a bare one was put in by the line, or
        // follows a hex header, and is not data.
        if (isFlowControl(c)) return Event::None;
        return m_state == State::Data ? dataByte(c)
                                      : (m_buf += static_cast<char>(c), finishBinaryHeader());
    }
    if (isFlowControl(c)) return Event::None;  // XON/XOFF inserted after a ZDLE
    m_escaped = false;
    // An end mark counts only before the CRC has begun. While CRC bytes are due, the same escaped
    // letter falls through to the checks below and damages the subpacket.
    if (m_state == State::Data && c >= static_cast<uint8_t>(ZCRCE) &&
        c <= static_cast<uint8_t>(ZCRCW) && m_crcLeft == 0) {
        // With no data byte since the last subpacket, dataByte() has not cleared the old contents,
        // and they would be checked and delivered again.
        if (m_dataTaken) {  // an empty subpacket
            m_data.clear();
            m_run16 = 0;
            m_dataTaken = false;
        }
        m_end = static_cast<char>(c);
        m_crcLeft = m_dataCrc32 ? 4 : 2;
        m_crcBytes.clear();
        return Event::None;
    }
    uint8_t v;
    if (c == static_cast<uint8_t>(ZRUB0))
        v = 0x7f;
    else if (c == static_cast<uint8_t>(ZRUB1))
        v = 0xff;
    else if ((c & 0x60) == 0x40)
        v = c ^ 0x40;
    else {
        // Remembered before the state is reset, as it decides which event is reported.
        const bool inData = m_state == State::Data;
        m_state = State::Seek;
        return inData ? Event::BadData : Event::BadHeader;
    }
    if (m_state == State::Data) return dataByte(v);
    m_buf += static_cast<char>(v);
    return finishBinaryHeader();
}

Reader::Event Reader::beginHeader(char kind) {
    m_buf.clear();
    m_escaped = false;
    if (kind == ZHEX) {
        m_form = HeaderForm::Hex;
        m_state = State::HexBody;
    } else if (kind == ZBIN || kind == ZBIN32) {
        m_form = kind == ZBIN ? HeaderForm::Bin16 : HeaderForm::Bin32;
        m_state = State::BinBody;
    } else {
        m_state = State::Seek;
    }
    return Event::None;
}

// Called after each unescaped byte and returns None until type, four bytes and CRC are there: 5 +
// 2 = 7, or 5 + 4 = 9 with CRC-32.
Reader::Event Reader::finishBinaryHeader() {
    const size_t need = m_form == HeaderForm::Bin32 ? 9 : 7;
    if (m_buf.size() < need) return Event::None;
    const std::string_view body(m_buf.data(), 5);
    bool ok;
    if (m_form == HeaderForm::Bin32) {
        uint32_t got = 0;
        for (int i = 0; i < 4; ++i)
            got |= static_cast<uint32_t>(static_cast<uint8_t>(m_buf[5 + i])) << (8 * i);
        ok = got == ~crc32(body);
    } else {
        ok = crc16(m_buf) == 0;  // the CRC over the body and its own CRC is 0
    }
    // Must come before beginData(), which replaces Seek with Data for frames that carry
    // subpackets.
    m_state = State::Seek;
    if (!ok) return Event::BadHeader;
    m_header.type = static_cast<uint8_t>(m_buf[0]);
    for (int i = 0; i < 4; ++i) m_header.p[i] = static_cast<uint8_t>(m_buf[1 + i]);
    if (carriesData(m_header.type)) beginData(m_form == HeaderForm::Bin32);
    return Event::Header;
}

void Reader::beginData(bool crc32) {
    m_state = State::Data;
    m_dataCrc32 = crc32;
    m_data.clear();
    m_run16 = 0;
    m_dataTaken = false;
    m_crcLeft = 0;
}

Reader::Event Reader::finishHex() {
    std::string raw;
    for (size_t i = 0; i < 14; i += 2)
        raw += static_cast<char>(hexValue(m_buf[i]) << 4 | hexValue(m_buf[i + 1]));
    m_state = State::Seek;
    if (crc16(raw) != 0) return Event::BadHeader;
    m_header.type = static_cast<uint8_t>(raw[0]);
    for (int i = 0; i < 4; ++i) m_header.p[i] = static_cast<uint8_t>(raw[1 + i]);
    if (carriesData(m_header.type)) {
        beginData(false);
        // Set after beginData(), which would otherwise leave the state at Data and let the
        // header's CR and LF be taken as file bytes.
        m_state = State::HexEnd;
    }
    return Event::Header;
}

Reader::Event Reader::dataByte(uint8_t c) {
    if (m_crcLeft == 0) {
        // The finished subpacket is cleared only when the next one starts, so data() stays
        // readable after the Data event until more bytes are pushed.
        if (m_dataTaken) {
            m_data.clear();
            m_run16 = 0;
            m_dataTaken = false;
        }
        // Checked before adding, so m_data never grows past m_max; a subpacket of exactly m_max
        // bytes still passes.
        if (m_data.size() >= m_max) {
            m_state = State::Seek;
            return Event::BadData;
        }
        m_data += static_cast<char>(c);
        if (!m_dataCrc32) {
            // CRC-16 starts from 0 and a subpacket with its CRC leaves 0:
            // when the ZDLE before an end mark is lost, two subpackets run
            // together and still check. Catch the seam: an end mark and
            // two bytes that bring the CRC back to 0.
            const char ch = static_cast<char>(c);
            m_run16 = crc16(std::string_view(&ch, 1), m_run16);
            const size_t n = m_data.size();
            if (m_run16 == 0 && n >= 3 && m_data[n - 3] >= ZCRCE && m_data[n - 3] <= ZCRCW) {
                m_state = State::Seek;
                return Event::BadData;
            }
        }
        return Event::None;
    }
    m_crcBytes += static_cast<char>(c);
    if (--m_crcLeft > 0) return Event::None;
    bool ok;
    const std::string_view end(&m_end, 1);
    if (m_dataCrc32) {
        uint32_t got = 0;
        for (int i = 0; i < 4; ++i)
            got |= static_cast<uint32_t>(static_cast<uint8_t>(m_crcBytes[i])) << (8 * i);
        ok = got == ~crc32(end, crc32(m_data));
    } else {
        // Continues from m_run16, which dataByte() kept up to date, so the data is not run through
        // again; end mark and CRC bytes must bring it to 0.
        ok = crc16(m_crcBytes, crc16(end, m_run16)) == 0;
    }
    if (!ok) {
        m_state = State::Seek;
        return Event::BadData;
    }
    // After ZCRCG or ZCRCQ the state stays Data and m_crcLeft is already 0, so the next byte
    // starts another subpacket of the same frame.
    if (m_end == ZCRCE || m_end == ZCRCW) m_state = State::Seek;
    m_dataTaken = true;
    return Event::Data;
}

}  // namespace nvx::platform::transfer::zmodem
