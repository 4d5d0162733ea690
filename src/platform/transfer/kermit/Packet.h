// Kermit packets on the wire: framing, block checks and the reader that
// finds packets in a stream of bytes.
//
// A packet is SOH LEN SEQ TYPE DATA CHECK EOL, every field after the mark
// made printable with tochar(). Long packets carry LEN = tochar(0) followed
// by a two-digit base-95 length and a one-character header check. The reader
// does not trust the negotiated length: it reads what LEN says, so a peer
// that sends a packet a few bytes longer than agreed is still understood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nvx::platform::kermit {

constexpr char kMark = 0x01;
constexpr int kMaxShortLen = 94;   // largest LEN of a standard packet
constexpr int kMaxLongLen = 9024;  // largest two-digit base-95 length
constexpr int kMaxReadLen = 9100;  // the reader's own limit, with room for sloppy peers

inline char tochar(int x) { return static_cast<char>(x + 32); }
inline int unchar(char c) { return (static_cast<unsigned char>(c) - 32) & 0xFF; }
inline char ctl(char c) { return static_cast<char>(c ^ 64); }

// Block check of type 1, 2 or 3 over `text` (the characters from LEN up to
// the last data character), as printable characters.
std::string blockCheck(const std::string& text, int type);
uint16_t crc16Kermit(const std::string& text);

struct Packet {
    char type = 0;
    int seq = 0;
    std::string data;  // still prefix-encoded
};

// Frame a packet with the given block check. Data too long for a standard
// packet is framed as a long packet.
std::string encodePacket(const Packet& p, int checkType, char eol = '\r');

// Finds packets in the incoming byte stream. Bytes are pushed in as they
// arrive; every complete packet, good or damaged, is reported.
class PacketReader {
public:
    enum class Event { Good, Damaged };
    using Sink = std::function<void(Event, const Packet&)>;

    void setCheckType(int type) { m_checkType = type; }
    void push(const char* data, size_t n, const Sink& sink);
    void reset();
    // A packet has begun and is not complete yet.
    bool inPacket() const { return m_state != State::Hunt; }

private:
    enum class State { Hunt, Len, Header, Body };
    static const char* toString(State s);
    void finish(const Sink& sink);

    State m_state = State::Hunt;
    std::string m_buf;  // LEN onwards
    size_t m_need = 0;  // characters still wanted in the current state
    bool m_long = false;
    int m_checkType = 1;
};

}  // namespace nvx::platform::kermit
