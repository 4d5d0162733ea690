// The Kermit engine against peers that misbehave or lines that fail: a
// receiver whose packets cannot carry data, attribute values out of range,
// a write that fails, and what reaches the wire by default.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "platform/transfer/kermit/Packet.h"

using namespace nvx::test;

namespace {

// A sender that got its Send-Init answered by `peer`.
void acceptSendInit(Engine& sender, const SendInitParams& peer) {
    sender.start(0);
    sender.takeOutput();
    sender.receive(encodePacket(Packet{'Y', 0, peer.toData()}, 1), 1);
    sender.takeOutput();
}

}  // namespace

TEST(KermitEngineFaults, ReceiverWithTheShortestPacketsStillGetsTheWholeFile) {
    Settings s;
    s.blockCheck = 3;
    Engine sender(Role::Send, s);
    MemorySource source("f.bin", "some data");
    sender.setSource(&source);
    SendInitParams peer;
    peer.maxLen = 10;  // the shortest it may ask for: no room left with a 3-byte check
    peer.checkType = 3;
    acceptSendInit(sender, peer);
    sender.receive(encodePacket(Packet{'Y', 1, ""}, 3), 2);  // F accepted
    int seq = 2;
    for (int i = 0; i < 20 && !sender.finished(); ++i) {
        sender.receive(encodePacket(Packet{'Y', seq, ""}, 3), 3 + i);
        seq = (seq + 1) % 64;
        sender.takeOutput();
    }
    // Never an empty file reported as sent.
    ASSERT_TRUE(sender.finished());
    EXPECT_EQ(sender.outcome(), Outcome::Success) << sender.failureReason();
    EXPECT_EQ(sender.stats().bytes, 9);
}

TEST(KermitEngineFaults, AttributeLengthsOutOfRangeLeaveTheTotalUnknown) {
    for (const std::string& attr : {std::string("!") + tochar(19) + "9999999999999999999",
                                    std::string("1") + tochar(5) + "12x45",
                                    std::string("!") + tochar(15) + "900719925474099"}) {
        EnginePair pair(Settings{}, Settings{}, "a.bin", "abc");
        pair.receiver.start(0);
        pair.receiver.takeOutput();
        SendInitParams mine;
        mine.attributes = true;
        pair.receiver.receive(encodePacket(Packet{'S', 0, mine.toData()}, 1), 1);
        pair.receiver.receive(encodePacket(Packet{'F', 1, "a.bin"}, 1), 2);
        pair.receiver.receive(encodePacket(Packet{'A', 2, attr}, 1), 3);
        const int64_t total = pair.receiver.stats().total;
        EXPECT_TRUE(total == 0 || total == 900719925474099LL * 1024) << attr << " gave " << total;
        EXPECT_FALSE(pair.receiver.finished()) << attr;
    }
}

TEST(KermitEngineFaults, AFailedWriteIsALineErrorNotAFileError) {
    for (Role role : {Role::Send, Role::Receive}) {
        Engine e(role, Settings{});
        MemorySource source("f", "abc");
        MemorySink sink;
        e.setSource(&source);
        e.setSink(&sink);
        e.start(0);
        e.lineFailed("Cannot write to the line");
        EXPECT_EQ(e.outcome(), Outcome::Failed);
        EXPECT_EQ(e.stats().lastError, ErrorNo::LineError);
    }
}

TEST(KermitEngineFaults, EveryControlCharacterIsPrefixedUnlessLightPrefixingIsAsked) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (bool light : {false, true}) {
        Settings s;
        s.lightPrefixing = light;
        s.quote8 = 0;
        EnginePair pair(s, Settings{}, "all.bin", all);
        pair.run();
        ASSERT_EQ(pair.sink.stored["all.bin"], all);
        // Between each packet's mark and its end, no bare control character
        // other than the ones light prefixing lets through.
        int bare = 0;
        const std::string& w = pair.toReceiver.seen;
        for (size_t i = 0; i < w.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(w[i]) & 0x7F;
            if (c == 1 || c == 13) continue;  // packet mark and end of line
            if (c < 32 || c == 127) ++bare;
        }
        EXPECT_EQ(bare > 0, light) << "light " << light;
    }
}
