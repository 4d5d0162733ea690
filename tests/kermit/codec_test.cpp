// Kermit packet framing, block checks and prefix encoding.
#include <gtest/gtest.h>

#include <vector>

#include "platform/transfer/kermit/Encoding.h"
#include "platform/transfer/kermit/Packet.h"
#include "platform/transfer/kermit/SendInit.h"

using namespace nvx::platform::kermit;

namespace {

// Pushes the whole string in one call and keeps each event with a copy of its packet, in order.
// Bytes the reader drops without an event leave no entry, so the size of the result shows what was
// skipped silently.
std::vector<std::pair<PacketReader::Event, Packet>> readAll(PacketReader& r,
                                                            const std::string& bytes) {
    std::vector<std::pair<PacketReader::Event, Packet>> got;
    r.push(bytes.data(), bytes.size(), [&](PacketReader::Event e, const Packet& p) {
        got.push_back({e, p});
    });
    return got;
}

}  // namespace

TEST(KermitBlockCheck, KnownValues) {
    // The customary test string for CRC variants; 0x2189 is the published value for the Kermit
    // one, so a wrong bit order or start value shows here.
    EXPECT_EQ(crc16Kermit("123456789"), 0x2189);
    // "#&N" sums to 151: type 1 folds the top two bits in, type 2 keeps 12 bits.
    EXPECT_EQ(blockCheck("#&N", 1), "9");
    // 151 is 2 * 64 + 23. Type 2 sends 2 and 23 as '"' and '7'; type 1 adds the 2 to the low six
    // bits, and 25 becomes '9'.
    EXPECT_EQ(blockCheck("#&N", 2), "\"7");
    // LEN is '#', 3, because it counts the sequence, the type and the one check character but
    // neither the mark nor itself.
    EXPECT_EQ(encodePacket(Packet{'N', 6, ""}, 1), "\x01#&N9\r");
}

TEST(KermitPacketReader, ReadsEveryCheckTypeAndLength) {
    for (int check : {1, 2, 3}) {
        // LEN reaches 94 at most and includes sequence, type and check. With a one-character check
        // 91 data characters just fit (2 + 91 + 1) and 92 need the long form; with three check
        // characters 91 already do.
        for (size_t len : {0u, 1u, 80u, 91u, 92u, 500u, 9000u}) {
            PacketReader r;
            r.setCheckType(check);
            const Packet p{'D', 17, std::string(len, 'x')};
            // The leading noise holds no mark, so it must vanish without an event of its own.
            auto got = readAll(r, "noise\r" + encodePacket(p, check));
            ASSERT_EQ(got.size(), 1u) << check << "/" << len;
            EXPECT_EQ(got[0].first, PacketReader::Event::Good);
            EXPECT_EQ(got[0].second.data, p.data);
            EXPECT_EQ(got[0].second.seq, 17);
        }
    }
}

TEST(KermitPacketReader, DamageIsReportedAndTheNextMarkResynchronises) {
    PacketReader r;
    r.setCheckType(3);
    std::string bad = encodePacket(Packet{'D', 1, "hello"}, 3);
    // Index 6 is the first 'l' of "hello", after mark, LEN, sequence, type, 'h' and 'e'. It turns
    // into 'h', so the framing stays intact and only the CRC can tell.
    bad[6] ^= 0x04;
    // Seven characters end right after "cut", before the rest of the data and the check. The
    // reader is still waiting for them when the next mark arrives.
    std::string cut = encodePacket(Packet{'D', 2, "cut short"}, 3).substr(0, 7);
    auto got = readAll(r, bad + cut + encodePacket(Packet{'D', 3, "fine"}, 3));
    // Two events for three packets: the truncated one is given up at the new mark without being
    // reported.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, PacketReader::Event::Damaged);
    EXPECT_EQ(got[1].first, PacketReader::Event::Good);
    EXPECT_EQ(got[1].second.data, "fine");
}

TEST(KermitPacketReader, ToleratesAPacketOneLongerThanTheStandardLimit) {
    // LEN 95 (0x7F) with a three-character check: 90 data characters.
    std::string body{static_cast<char>(0x7F), tochar(5), 'D'};
    // 2 for sequence and type, 90 data and 3 check characters make the 95 that LEN announces, one
    // above the normal 94.
    body += std::string(90, 'a');
    const std::string wire = "\x01" + body + blockCheck(body, 3) + "\r";
    PacketReader r;
    r.setCheckType(3);
    auto got = readAll(r, wire);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, PacketReader::Event::Good);
    EXPECT_EQ(got[0].second.data.size(), 90u);
}

TEST(KermitPacketReader, SendInitAndErrorAreAcceptedWithTheSimpleCheck) {
    PacketReader r;
    r.setCheckType(3);
    // The reader expects type 3 throughout. S and E must still get through with type 1, since a
    // peer may restart or give up without knowing which check is in force; the D packet shows that
    // the exception does not extend to data.
    auto got = readAll(r, encodePacket(Packet{'S', 0, "~* @-#Y3~"}, 1) +
                              encodePacket(Packet{'E', 4, "stop"}, 1) +
                              encodePacket(Packet{'D', 5, "abc"}, 1));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, PacketReader::Event::Good);
    EXPECT_EQ(got[1].first, PacketReader::Event::Good);
    EXPECT_EQ(got[2].first, PacketReader::Event::Damaged);
}

TEST(KermitEncoding, EveryByteValueSurvivesEachEncoding) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Runs of 0 to 6 equal bytes, so that each encoding meets values both alone and repeated.
    for (int i = 0; i < 256; ++i)
        all += std::string(static_cast<size_t>(i % 7), static_cast<char>(i));
    std::vector<Encoding> encodings;
    for (bool light : {false, true}) {
        // A zero prefix switches that feature off, which gives eight combinations with and without
        // 8th-bit quoting, repeat counts and light prefixing.
        for (char qbin : {'\0', '&'}) {
            for (char rept : {'\0', '~'}) encodings.push_back(Encoding{'#', qbin, rept, light});
        }
    }
    for (const Encoding& e : encodings) {
        std::string wire;
        // The budget is far above what the data can need, so a return value below the input size
        // would mean that bytes were left out.
        ASSERT_EQ(encodeData(all.data(), all.size(), 1'000'000, e, false, wire), all.size());
        for (char c : wire) {
            const unsigned char u = static_cast<unsigned char>(c);
            // Masking the 8th bit makes 0x80 to 0x9F and 0xFF count as control characters too, as
            // they would be on a line that strips that bit.
            const bool control = (u & 0x7F) < 32 || (u & 0x7F) == 127;
            if (e.light) {
                EXPECT_FALSE(alwaysPrefixed(u)) << int(u) << " on the wire";
            } else {
                EXPECT_FALSE(control) << "control character " << int(u) << " on the wire";
            }
            if (e.qbin) {
                EXPECT_LT(u, 128) << "8th bit on the wire with 8th-bit quoting";
            }
        }
        std::string back;
        EXPECT_TRUE(decodeData(wire, e, back));
        EXPECT_EQ(back, all) << "qbin " << int(e.qbin) << " rept " << int(e.rept) << " light "
                             << e.light;
    }
}

TEST(KermitEncoding, RepeatCountsCompressRunsAndRespectTheLimit) {
    const Encoding e{'#', 0, '~', false};
    std::string out;
    EXPECT_EQ(encodeData(std::string(200, 'a').data(), 200, 1000, e, false, out), 200u);
    // A count is a single character and ends at 94, which is '~' itself. 200 is therefore sent as
    // 94 + 94 + 12, and the second '~' in "~~a" is a count, not a prefix.
    EXPECT_EQ(out, std::string("~~a") + "~~a" + "~" + tochar(12) + "a");
    // A budget too small for the next sequence stops before it.
    out.clear();
    // 'a' and 'b' use two of the three characters allowed; 0x01 needs two more as "#A". It must
    // not be split, so the call reports two bytes consumed and the caller can go on from there.
    EXPECT_EQ(encodeData("ab\x01", 3, 3, e, false, out), 2u);
    EXPECT_EQ(out, "ab");
}

TEST(KermitEncoding, TextModeSendsLineEndsAsCrLf) {
    std::string out;
    encodeData("a\n\nb", 4, 100, Encoding{'#', 0, '~'}, true, out);
    EXPECT_EQ(out, "a#M#J#M#Jb");
    out.clear();
    // Light prefixing lets the line feed through bare but still quotes the carriage return, which
    // ends a packet.
    encodeData("a\n\nb", 4, 100, Encoding{'#', 0, '~', true}, true, out);
    EXPECT_EQ(out, "a#M\n#M\nb");
}

TEST(KermitSendInit, NegotiationTable) {
    struct Case {
        const char* what;
        SendInitParams mine, theirs;
        int check, window;
        char qbin, rept;
        bool longPackets;
    };
    SendInitParams plain;
    plain.rept = '~';
    // Asks for everything; against `plain` each extra must fall away again.
    SendInitParams full = plain;
    full.checkType = 3;
    full.longPackets = full.slidingWindows = full.attributes = true;
    full.window = 8;
    full.maxLongLen = 4000;
    // '&' asks for 8th-bit quoting with that prefix, while 'Y' only agrees to it if the other side
    // asks. Two sides that both say 'Y' end up without it.
    SendInitParams wants8 = plain;
    wants8.qbin = '&';
    SendInitParams agrees8 = plain;
    agrees8.qbin = 'Y';
    SendInitParams fullW4 = full;
    fullW4.window = 4;
    // A blank means no repeat prefix; repeat counts need the same prefix from both sides, so one
    // blank turns them off.
    SendInitParams noRept = plain;
    noRept.rept = ' ';
    const std::vector<Case> cases = {
        {"defaults", plain, plain, 1, 1, 0, '~', false},
        {"both full", full, fullW4, 3, 4, 0, '~', true},
        {"check differs", full, plain, 1, 1, 0, '~', false},
        {"8th bit asked and agreed", wants8, agrees8, 1, 1, '&', '~', false},
        {"8th bit agreed and asked", agrees8, wants8, 1, 1, '&', '~', false},
        {"8th bit asked, refused", wants8, plain, 1, 1, 0, '~', false},
        {"8th bit neither asks", agrees8, agrees8, 1, 1, 0, '~', false},
        {"no repeat on one side", plain, noRept, 1, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        // The peer's parameters pass through their wire form, so a field lost or misplaced by
        // `toData` or `fromData` fails here as well.
        const Negotiated n = negotiate(c.mine, SendInitParams::fromData(c.theirs.toData()), 9024);
        EXPECT_EQ(n.checkType, c.check) << c.what;
        EXPECT_EQ(n.window, c.window) << c.what;
        EXPECT_EQ(n.tx.qbin, c.qbin) << c.what;
        EXPECT_EQ(n.tx.rept, c.rept) << c.what;
        EXPECT_EQ(n.longPackets, c.longPackets) << c.what;
    }
    EXPECT_EQ(negotiate(full, full, 9024).sendLimit, 4000);
    // The last argument caps the packet length on our side, whatever the peer would accept.
    EXPECT_EQ(negotiate(full, full, 1000).sendLimit, 1000);
}

TEST(KermitSendInit, ShortSendInitKeepsDefaults) {
    // Only the first two fields are present. Each later one must take its default rather than be
    // read past the end of the data.
    const SendInitParams p = SendInitParams::fromData(std::string{tochar(60), tochar(7)});
    EXPECT_EQ(p.maxLen, 60);
    EXPECT_EQ(p.timeoutSec, 7);
    EXPECT_EQ(p.eol, '\r');
    EXPECT_EQ(p.qctl, '#');
    EXPECT_EQ(p.checkType, 1);
    EXPECT_FALSE(p.longPackets);
    EXPECT_EQ(p.window, 1);
}
