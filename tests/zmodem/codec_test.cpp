// ZMODEM framing: CRC reference values, headers as other programs put them
// on the line, escaping round trips and what the reader makes of damage.
#include <gtest/gtest.h>

#include "zmodem/Harness.h"

using namespace nvx::test::zm;

namespace {

std::vector<Reader::Event> feed(Reader& r, const std::string& bytes) {
    std::vector<Reader::Event> events;
    for (char c : bytes) {
        const Reader::Event ev = r.push(static_cast<uint8_t>(c));
        if (ev != Reader::Event::None) events.push_back(ev);
    }
    return events;
}

std::string allBytes() {
    std::string d;
    for (int i = 0; i < 256; ++i) d += static_cast<char>(i);
    return d + d;  // and each again after every other byte
}

}  // namespace

TEST(ZmodemCodec, CrcReferenceValues) {
    EXPECT_EQ(crc16("123456789"), 0x31c3);
    EXPECT_EQ(~crc32("123456789"), 0xcbf43926u);
    // Piecewise equals whole.
    EXPECT_EQ(crc32("6789", crc32("12345")), crc32("123456789"));
}

TEST(ZmodemCodec, HexHeadersAsOnTheLine) {
    const Escaper esc;
    // A sender's opening request and a typical receiver's answer (full
    // duplex, overlapped I/O, CRC-32), as terminals show them.
    EXPECT_EQ(encodeHeader(Header::withPosition(ZRQINIT, 0), HeaderForm::Hex, esc),
              std::string("**\x18"
                          "B00000000000000\r\x8a\x11"));
    EXPECT_EQ(
        encodeHeader(Header::withFlags(ZRINIT, CANFDX | CANOVIO | CANFC32), HeaderForm::Hex, esc),
        std::string("**\x18"
                    "B0100000023be50\r\x8a\x11"));
    // No XON after ZFIN: the peer may be leaving.
    EXPECT_EQ(encodeHeader(Header::withPosition(ZFIN, 0), HeaderForm::Hex, esc).back(), '\x8a');
}

TEST(ZmodemCodec, HeadersRoundTripInEveryForm) {
    const Header sent = Header::withPosition(ZDATA, 0x11131810);  // bytes that need escaping
    for (HeaderForm form : {HeaderForm::Hex, HeaderForm::Bin16, HeaderForm::Bin32}) {
        Reader r;
        const auto events = feed(r, "noise\r\n" + encodeHeader(sent, form, Escaper()));
        ASSERT_EQ(events, std::vector<Reader::Event>{Reader::Event::Header})
            << static_cast<int>(form);
        EXPECT_EQ(r.header().type, ZDATA);
        EXPECT_EQ(r.header().position(), 0x11131810);
        EXPECT_EQ(r.headerForm(), form);
    }
}

TEST(ZmodemCodec, SubpacketsRoundTripWithEitherEscapingAndCrc) {
    for (bool controls : {false, true}) {
        for (bool use32 : {false, true}) {
            const Escaper esc(controls);
            std::string line = encodeHeader(Header::withPosition(ZDATA, 0),
                                            use32 ? HeaderForm::Bin32 : HeaderForm::Bin16, esc);
            const size_t headerEnd = line.size();
            appendSubpacket(line, allBytes(), ZCRCG, use32, esc);
            appendSubpacket(line, "", ZCRCE, use32, esc);
            // Nothing the line may eat goes out bare.
            for (size_t i = headerEnd; i < line.size(); ++i) {
                const uint8_t c = static_cast<uint8_t>(line[i]);
                if (c == 0x18 || line[i - 1] == ZDLE) continue;  // an escape, or escaped
                const int low = c & 0x7f;
                EXPECT_FALSE(low == 0x10 || low == 0x11 || low == 0x13)
                    << int(c) << " bare at " << i;
                if (controls) {
                    EXPECT_NE(c & 0x60, 0) << int(c) << " bare at " << i;
                }
            }
            Reader r;
            std::vector<std::string> payloads;
            std::string ends;
            for (char c : line) {
                if (r.push(static_cast<uint8_t>(c)) == Reader::Event::Data) {
                    payloads.push_back(r.data());
                    ends += r.dataEnd();
                }
            }
            EXPECT_EQ(payloads, (std::vector<std::string>{allBytes(), ""})) << controls << use32;
            EXPECT_EQ(ends, (std::string{ZCRCG, ZCRCE}));
            EXPECT_FALSE(r.inData());  // ZCRCE ended the frame
        }
    }
}

TEST(ZmodemCodec, ReaderReportsDamageAndCancel) {
    const Escaper esc;
    std::string frame = encodeHeader(Header::withPosition(ZDATA, 0), HeaderForm::Bin32, esc);
    appendSubpacket(frame, std::string(500, 'x'), ZCRCE, true, esc);

    struct Case {
        const char* what;
        size_t flipAt;  // byte of `frame` to damage
        std::vector<Reader::Event> expected;
    };
    const Case cases[] = {
        {"header", 4, {Reader::Event::BadHeader}},
        {"subpacket", 200, {Reader::Event::Header, Reader::Event::BadData}},
        {"subpacket crc", frame.size() - 2, {Reader::Event::Header, Reader::Event::BadData}},
    };
    for (const Case& c : cases) {
        std::string damaged = frame;
        damaged[c.flipAt] = static_cast<char>(damaged[c.flipAt] ^ 0x04);
        Reader r;
        EXPECT_EQ(feed(r, damaged), c.expected) << c.what;
        // The reader finds the next header after the damage.
        EXPECT_EQ(feed(r, encodeHeader(Header::withPosition(ZEOF, 500), HeaderForm::Hex, esc)),
                  std::vector<Reader::Event>{Reader::Event::Header})
            << c.what;
    }
    // With CRC-16, two subpackets run together when the ZDLE before the
    // first end mark is lost, and the whole still checks: must not pass.
    {
        const Escaper plain;
        std::string line = encodeHeader(Header::withPosition(ZDATA, 0), HeaderForm::Bin16, plain);
        const size_t start = line.size();
        appendSubpacket(line, std::string(300, 'a'), ZCRCG, false, plain);
        appendSubpacket(line, std::string(300, 'b'), ZCRCE, false, plain);
        line.erase(line.find(std::string{ZDLE, ZCRCG}, start), 1);
        Reader seam;
        EXPECT_EQ(feed(seam, line),
                  (std::vector<Reader::Event>{Reader::Event::Header, Reader::Event::BadData}));
    }
    Reader r;
    EXPECT_EQ(feed(r, "abc" + cancelSequence()), std::vector<Reader::Event>{Reader::Event::Cancel});
    // Four CANs are not a cancel (ZDLE pairs never make even two in a row).
    Reader four;
    EXPECT_TRUE(feed(four, std::string(4, ZDLE) + "x").empty());
}

TEST(ZmodemCodec, SessionStartIsTheWholeSequence) {
    const Escaper esc;
    const std::string zrqinit =
        encodeHeader(Header::withPosition(ZRQINIT, 0), HeaderForm::Hex, esc);
    struct Case {
        std::string bytes;
        size_t at;
    };
    const Case cases[] = {
        {"$ sz fw.bin\r\nrz\r" + zrqinit, 13},
        {"quartz\r\n", std::string::npos},  // a name that ends in rz
        {"rz\r", std::string::npos},        // not yet: wait for more
        {"rz\r" + encodeHeader(Header::withFlags(ZRINIT, CANFDX), HeaderForm::Hex, esc),
         std::string::npos},  // a receiver's header, not a send
    };
    for (const Case& c : cases) EXPECT_EQ(findSessionStart(c.bytes), c.at) << c.bytes;
}
