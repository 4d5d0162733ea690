// ZMODEM framing: the two CRCs, ZDLE escaping, headers (hex, binary with
// CRC-16, binary with CRC-32), data subpackets, and a reader that turns
// bytes from the line into headers, subpackets and cancel requests.
//
// Everything here is pure: no time, no I/O. The engine decides what to
// send and when; the reader only recognises what arrives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nvx::platform::transfer::zmodem {

// Frame types, carried in the first byte of every header.
enum FrameType : uint8_t {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};
const char* frameName(int type);

constexpr char ZPAD = '*';
constexpr char ZDLE = 0x18;  // also CAN: five in a row cancel the session
constexpr char ZBIN = 'A';
constexpr char ZHEX = 'B';
constexpr char ZBIN32 = 'C';
// Ends of a data subpacket (after ZDLE).
constexpr char ZCRCE = 'h';  // end of frame, header follows
constexpr char ZCRCG = 'i';  // more subpackets follow, no answer wanted
constexpr char ZCRCQ = 'j';  // more follow, answer with ZACK
constexpr char ZCRCW = 'k';  // end of frame, answer with ZACK
constexpr char ZRUB0 = 'l';  // escaped 0x7f
constexpr char ZRUB1 = 'm';  // escaped 0xff

// ZRINIT capability flags (ZF0).
constexpr uint8_t CANFDX = 0x01;
constexpr uint8_t CANOVIO = 0x02;
constexpr uint8_t CANBRK = 0x04;
constexpr uint8_t CANFC32 = 0x20;
constexpr uint8_t ESCCTL = 0x40;
constexpr uint8_t ESC8 = 0x80;
// ZFILE conversion option (ZF0): resume an interrupted file.
constexpr uint8_t ZCBIN = 1;
constexpr uint8_t ZCRESUM = 3;
// ZFILE management option (ZF1, low five bits): what to do when the
// receiver has a file of that name; ZMSKNOLOC: skip it unless it has.
constexpr uint8_t ZMMASK = 0x1f;
constexpr uint8_t ZMNEWL = 1;  // only if newer or longer
constexpr uint8_t ZMCRC = 2;   // only if its contents differ
constexpr uint8_t ZMAPND = 3;  // append to it
constexpr uint8_t ZMCLOB = 4;  // replace it
constexpr uint8_t ZMNEW = 5;   // only if newer
constexpr uint8_t ZMDIFF = 6;  // only if its length or time differ
constexpr uint8_t ZMPROT = 7;  // keep it: never replace
constexpr uint8_t ZMSKNOLOC = 0x80;

// Where a sender's session start ("rz", CR, then the ZRQINIT hex header
// "**" ZDLE "B00") begins in `bytes`; npos when it is not (yet) there. The
// letters "rz" alone are ordinary text ("quartz").
size_t findSessionStart(std::string_view bytes);

uint16_t crc16(std::string_view data, uint16_t crc = 0);
uint32_t crc32(std::string_view data, uint32_t crc = 0xffffffffu);  // not complemented

// A header: the frame type and four bytes. Positions are little-endian in
// p[0..3]; flags are named ZF0 = p[3] .. ZF3 = p[0].
struct Header {
    uint8_t type = 0;
    std::array<uint8_t, 4> p{};

    static Header withPosition(uint8_t type, int64_t pos);
    static Header withFlags(uint8_t type, uint8_t zf0, uint8_t zf1 = 0, uint8_t zf2 = 0,
                            uint8_t zf3 = 0);
    int64_t position() const;
    uint8_t zf0() const { return p[3]; }
    uint8_t zf1() const { return p[2]; }
};

enum class HeaderForm { Hex, Bin16, Bin32 };

// Escaping of the sender: ZDLE, and DLE, XON and XOFF with or without the
// high bit, always; every control character when the receiver asks for it.
class Escaper {
public:
    explicit Escaper(bool allControls = false);
    void append(std::string& out, char c) const {
        const uint8_t u = static_cast<uint8_t>(c);
        if (m_escape[u]) {
            out += ZDLE;
            out += static_cast<char>(u ^ 0x40);
        } else {
            out += c;
        }
    }
    void append(std::string& out, std::string_view data) const;
    bool escapes(uint8_t c) const { return m_escape[c]; }

private:
    std::array<bool, 256> m_escape{};
};

std::string encodeHeader(const Header& h, HeaderForm form, const Escaper& esc);
// A data subpacket ending with `end` (ZCRCE, ZCRCG, ZCRCQ or ZCRCW).
void appendSubpacket(std::string& out, std::string_view data, char end, bool crc32,
                     const Escaper& esc);

// Recognises frames in the bytes from the line. Bytes between frames
// (line noise, XON/XOFF, the "rz\r" that precedes a session, "OO") are
// skipped. After a ZDATA, ZFILE, ZSINIT or ZCOMMAND header, binary or hex,
// the reader expects data subpackets until one ends the frame (after a hex
// header they carry a CRC-16, and the header's line end comes first); after
// a damaged subpacket it waits for the next header.
class Reader {
public:
    enum class Event { None, Header, BadHeader, Data, BadData, Cancel };

    // Feed one byte; an event other than None is ready to be taken.
    Event push(uint8_t c);

    const Header& header() const { return m_header; }
    HeaderForm headerForm() const { return m_form; }
    const std::string& data() const { return m_data; }  // of the last subpacket
    char dataEnd() const { return m_end; }
    // Data subpackets follow the last header (checked with CRC-32 when it
    // was a CRC-32 header).
    bool inData() const {
        return m_state == State::Data || m_state == State::HexEnd || m_state == State::HexLf;
    }
    // Stop expecting subpackets (the engine ignores the frame).
    void skipData();
    void setMaxSubpacket(size_t n) { m_max = n; }

private:
    enum class State { Seek, Pad, PadZdle, HexBody, HexEnd, HexLf, BinBody, Data };
    Event beginHeader(char kind);
    Event finishBinaryHeader();
    Event finishHex();
    void beginData(bool crc32);
    Event dataByte(uint8_t c);

    State m_state = State::Seek;
    int m_cans = 0;
    bool m_escaped = false;
    std::string m_buf;
    HeaderForm m_form = HeaderForm::Hex;
    bool m_dataCrc32 = false;
    Header m_header;
    std::string m_data;
    bool m_dataTaken = false;  // m_data holds a finished subpacket
    uint16_t m_run16 = 0;      // CRC-16 of m_data so far
    char m_end = 0;
    int m_crcLeft = 0;
    std::string m_crcBytes;
    size_t m_max = 8192;
};

}  // namespace nvx::platform::transfer::zmodem
