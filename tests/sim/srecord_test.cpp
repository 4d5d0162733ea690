// S-record parsing, the section memory and sample images.
#include "sim/SRecord.h"

#include <gtest/gtest.h>

using namespace nvx::sim;

// Checks S-records from the single text line up to the whole image. A table of good and broken
// lines goes through parseSRecord, and formatSRecord is held to a known line and to a round trip.
// FlashMemory is then written in overlapping pieces and compared run by run, and an image from
// makeImage is loaded by flashOfImage into such a memory. The tests share no state.
TEST(SRecord, ParsesKnownRecordsAndRejectsBrokenOnes) {
    struct Case {
        const char* line;
        RecordError error;
        // For a rejected line the zeros here and in the next two fields are fillers: the loop
        // moves on before comparing them.
        int type;
        uint32_t address;
        size_t dataBytes;
    };
    // The count byte covers address, data and checksum: 0x13 is 19, that is 2 + 16 + 1, so the
    // same line with 0x12 is a Length error. The checksum is the complement of the sum's low byte:
    // in S5030003F9, 03 + 00 + 03 gives 06 and so F9.
    const Case cases[] = {
        // Published examples of each address width.
        {"S00F000068656C6C6F202020202000003C", RecordError::None, 0, 0, 12},
        {"S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026", RecordError::None, 1,
         0x0000, 28},
        {"S1130000285F245F2212226A000424290008237C2A", RecordError::None, 1, 0, 16},
        {"s1130000285f245f2212226a000424290008237c2a", RecordError::None, 1, 0, 16},
        {"S20801000000010203F0", RecordError::None, 2, 0x010000, 4},
        {"S30900001000DEADBEEFAE", RecordError::None, 3, 0x1000, 4},
        {"S5030003F9", RecordError::None, 5, 3, 0},
        {"S9030000FC", RecordError::None, 9, 0, 0},
        {"S804000000FB", RecordError::None, 8, 0, 0},
        {"S1130000285F245F2212226A000424290008237C2B", RecordError::Checksum, 0, 0, 0},
        {"S1120000285F245F2212226A000424290008237C2A", RecordError::Length, 0, 0, 0},
        {"S1130000285F245F2212226A000424290008237C2", RecordError::Length, 0, 0, 0},
        {"S11300G0285F245F2212226A000424290008237C2A", RecordError::Syntax, 0, 0, 0},
        {"S4030000FC", RecordError::Type, 0, 0, 0},
        {"X1130000285F245F2212226A000424290008237C2A", RecordError::Syntax, 0, 0, 0},
        {"S9", RecordError::Syntax, 0, 0, 0},
        {"S1020000FD", RecordError::Length, 0, 0, 0},  // count too small for its address
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Not initialised, so the comparison below also needs parseSRecord to set None on success.
        RecordError why;
        auto rec = parseSRecord(c.line, why);
        EXPECT_EQ(why, c.error);
        ASSERT_EQ(rec.has_value(), c.error == RecordError::None);
        if (!rec) continue;
        EXPECT_EQ(rec->type, c.type);
        EXPECT_EQ(rec->address, c.address);
        EXPECT_EQ(rec->data.size(), c.dataBytes);
    }
}

TEST(SRecord, FormatsWhatItParses) {
    EXPECT_EQ(
        formatSRecord(
            1, 0,
            std::string("\x28\x5F\x24\x5F\x22\x12\x22\x6A\x00\x04\x24\x29\x00\x08\x23\x7C", 16)),
        "S1130000285F245F2212226A000424290008237C2A");
    for (int type : {1, 2, 3}) {
        // The length is given because the first byte is zero, at which a plain C string would end.
        const std::string data("\x00\xff\x10\x80", 4);
        RecordError why;
        auto rec = parseSRecord(formatSRecord(type, 0x1234, data), why);
        ASSERT_TRUE(rec) << type;
        EXPECT_EQ(rec->address, 0x1234u);
        EXPECT_EQ(rec->data, data);
    }
}

TEST(FlashMemory, KeepsTheLatestByteAtEachAddress) {
    FlashMemory m;
    m.write(0x10, "abcd");
    m.write(0x14, "ef");    // continues the run
    m.write(0x30, "xy");    // separate run
    m.write(0x12, "ZZ");    // overwrite inside
    m.write(0x2E, "12");    // touches the second run from below
    m.write(0x08, "0123");  // below everything, separate
    // Runs that touch must be joined for this map to match: 0x2E plus 2 bytes ends at 0x30, while
    // 0x08 plus 4 ends at 0x0C, short of 0x10.
    const std::map<uint32_t, std::string> want = {{0x08, "0123"}, {0x10, "abZZef"}, {0x2E, "12xy"}};
    EXPECT_EQ(m.runs(), want);
    EXPECT_EQ(m.byteCount(), 14u);

    // Covers 0x0A to 0x39, past the old end at 0x31, so just the first two bytes at 0x08 survive.
    m.write(0x0A, std::string(0x30, 'q'));  // bridges all runs
    ASSERT_EQ(m.runs().size(), 1u);
    EXPECT_EQ(m.runs().begin()->first, 0x08u);
    EXPECT_EQ(m.runs().begin()->second, "01" + std::string(0x30, 'q'));
}

TEST(FlashMemory, DigestDependsOnContentNotOnWriteOrder) {
    FlashMemory a, b;
    a.write(0, "hello ");
    a.write(6, "world");
    b.write(6, "world");
    b.write(0, "hello ");
    EXPECT_EQ(a, b);
    // SHA-256 of "hello world".
    EXPECT_EQ(a.digest(), "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9");
}

TEST(SampleImage, IsValidStableAndHoldsItsRecords) {
    const std::string img = makeImage("AXRJUMP.0", 50, 0x10000, 7);
    EXPECT_EQ(img, makeImage("AXRJUMP.0", 50, 0x10000, 7));
    EXPECT_NE(img, makeImage("AXRJUMP.0", 50, 0x10000, 8));
    std::string error;
    auto mem = flashOfImage(img, &error);
    ASSERT_TRUE(mem) << error;
    EXPECT_EQ(mem->byteCount(), 50u * 32);
    EXPECT_EQ(mem->runs().begin()->first, 0x10000u);
    // The end record has 12 characters (S8, count, 3 address bytes, checksum) and a two-character
    // line end, 14 in all.
    EXPECT_EQ(img.rfind("S8", std::string::npos), img.size() - 14);

    // Blank lines and CR-only line ends give the same flash; one bad record spoils it.
    std::string loose = makeImage("X", 5, 0, 1, 16, "\r");
    EXPECT_EQ(*flashOfImage(loose), *flashOfImage(makeImage("X", 5, 0, 1, 16, "\r\n\r\n")));
    // Lands 11 characters into the second record, beyond type and count. The changed digit is
    // still hex and the length still right, so it is the checksum that fails.
    const size_t inSecondRecord = loose.find('\r') + 12;
    loose[inSecondRecord] = loose[inSecondRecord] == '0' ? '1' : '0';
    EXPECT_FALSE(flashOfImage(loose, &error));
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}
