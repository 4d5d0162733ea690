// The Kermit engine as other Kermits see it: the answer to their Send-Init,
// server commands a receiver does not serve, the time-out it asks for on a
// slow line, packets that shrink under errors and grow back, parity lines,
// and the receive progress of a text file.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "EngineHarness.h"
#include "platform/transfer/kermit/Packet.h"
#include "support/Files.h"

using namespace nvx::test;

namespace {

// The packets in `bytes`, good ones only.
std::vector<Packet> packetsIn(const std::string& bytes, int checkType) {
    // `checkType` has to be the one the engine used for these bytes. With a wrong one, data and
    // ACK packets count as damaged and are left out, which the callers notice by the number of
    // packets.
    std::vector<Packet> out;
    PacketReader reader;
    reader.setCheckType(checkType);
    reader.push(bytes.data(), bytes.size(), [&](PacketReader::Event ev, const Packet& p) {
        if (ev == PacketReader::Event::Good) out.push_back(p);
    });
    return out;
}

}  // namespace

TEST(KermitEnginePeers, TheSendInitAnswerNamesTheBlockCheckBothWillUse) {
    struct Case {
        int ours, theirs, used;
    };
    // Differing checks fall back to type 1, not to the lower of the two: 3 against 2 gives 1.
    for (const Case c : {Case{3, 1, 1}, Case{3, 2, 1}, Case{3, 3, 3}, Case{1, 3, 1}, Case{2, 2, 2}}) {
        Settings s;
        s.blockCheck = c.ours;
        MemorySink sink;
        Engine receiver(Role::Receive, s);
        receiver.setSink(&sink);
        receiver.start(0);
        SendInitParams offer;
        offer.checkType = c.theirs;
        // The Send-Init and its answer use type 1 whatever they propose, as nothing is agreed yet.
        receiver.receive(encodePacket(Packet{'S', 0, offer.toData()}, 1), 1);
        const auto answer = packetsIn(receiver.takeOutput(), 1);
        ASSERT_EQ(answer.size(), 1u);
        // The answer must carry the result and not our own setting. A peer that reads 3 where we
        // use 1 would check all later packets the wrong way.
        EXPECT_EQ(SendInitParams::fromData(answer[0].data).checkType, c.used)
            << "ours " << c.ours << ", theirs " << c.theirs;
        EXPECT_EQ(receiver.negotiated().checkType, c.used);
        // The file name comes with that check and is accepted.
        receiver.receive(encodePacket(Packet{'F', 1, "F.BIN"}, c.used), 2);
        // Reading the ACK with the agreed check proves that the receiver also sends with it, not
        // only accepts it.
        const auto ack = packetsIn(receiver.takeOutput(), c.used);
        ASSERT_EQ(ack.size(), 1u) << "ours " << c.ours << ", theirs " << c.theirs;
        EXPECT_EQ(ack[0].type, 'Y');
    }
}

TEST(KermitEnginePeers, ServerCommandsGetAnErrorPacketAtOnceAndAnIPacketItsAnswer) {
    Settings s;
    s.blockCheck = 3;
    MemorySink sink;
    Engine receiver(Role::Receive, s);
    receiver.setSink(&sink);
    receiver.start(0);
    SendInitParams client;
    client.checkType = 3;
    receiver.receive(encodePacket(Packet{'I', 0, client.toData()}, 1), 10);
    const auto answer = packetsIn(receiver.takeOutput(), 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, 'Y');
    EXPECT_EQ(SendInitParams::fromData(answer[0].data).checkType, 3);
    EXPECT_FALSE(receiver.finished());
    // The command after it comes with the single-character check (as a
    // client sends it, however short): refused at once.
    receiver.receive(encodePacket(Packet{'G', 0, "D"}, 1), 20);
    const auto refusal = packetsIn(receiver.takeOutput(), 1);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0].type, 'E');
    // The refusal carries the sequence number of the command, so the client can match it to what
    // it sent.
    EXPECT_EQ(refusal[0].seq, 0);
    EXPECT_EQ(receiver.outcome(), Outcome::Failed);

    for (char command : {'R', 'C', 'K', 'H'}) {
        Engine fresh(Role::Receive, Settings{});
        fresh.setSink(&sink);
        fresh.start(0);
        fresh.receive(encodePacket(Packet{command, 0, "dload.zip"}, 1), 5);
        const auto e = packetsIn(fresh.takeOutput(), 1);
        ASSERT_EQ(e.size(), 1u) << command;
        EXPECT_EQ(e[0].type, 'E') << command;
        EXPECT_EQ(fresh.outcome(), Outcome::Failed) << command;
    }
}

TEST(KermitEnginePeers, TheTimeOutAskedCoversTheLongestPacketOnALineSlowerThanItsRate) {
    struct Case {
        int longLength, bytesPerSecond, configuredMs;
    };
    // 4000 bytes at 960 B/s need 4000 / 816 + 1 = 5.9 s, more than the 5 s configured; 9024 need
    // 12.1 s. At 11520 B/s, with short packets or with rate 0 the configured time decides, as do
    // the 20 s of the last case.
    for (const Case c : {Case{4000, 960, 5000}, Case{9024, 960, 5000}, Case{4000, 11520, 5000},
                         Case{0, 960, 5000}, Case{4000, 0, 5000}, Case{4000, 960, 20000}}) {
        Settings s;
        // A full window of 30 packets of 4000 bytes would take about 147 s at 816 B/s, more than
        // can be asked for. The time-out covers one packet, not the window.
        s.window = 30;
        s.longLength = c.longLength;
        s.timeoutMs = c.configuredMs;
        for (const Role role : {Role::Send, Role::Receive}) {
            Engine e(role, s);
            e.setLineRate(c.bytesPerSecond);
            const std::string what = "packet " + std::to_string(c.longLength) + " at " +
                                     std::to_string(c.bytesPerSecond) + " B/s";
            // Without long packets the longest is the normal 94.
            const int packet = std::max(c.longLength, 94);
            // At 85% of the rate, with a second to spare.
            const double lineSec =
                c.bytesPerSecond > 0 ? packet / (0.85 * c.bytesPerSecond) + 1.0 : 0.0;
            EXPECT_GE(e.askedTimeoutSec(), lineSec) << what;
            EXPECT_GE(e.askedTimeoutSec() * 1000, c.configuredMs) << what;
            // The Send-Init carries the time-out as one printable character, and 94 is the most
            // that fits.
            EXPECT_LE(e.askedTimeoutSec(), 94) << what;
            // The peer is asked in whole seconds while the engine's own timer runs in
            // milliseconds, so rounding up may put the two up to 999 ms apart.
            EXPECT_GE(e.currentTimeoutMs(), e.askedTimeoutSec() * 1000 - 999) << what;
        }
    }
    // And it is what the Send-Init says.
    Settings s;
    s.longLength = 4000;
    Engine sender(Role::Send, s);
    MemorySource source("f", "abc");
    sender.setSource(&source);
    sender.setLineRate(960);
    sender.start(0);
    // Sent before any agreement, so it is read with type 1.
    const auto init = packetsIn(sender.takeOutput(), 1);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(SendInitParams::fromData(init[0].data).timeoutSec, sender.askedTimeoutSec());
}

TEST(KermitEnginePeers, PacketsShrinkUnderErrorsAndGrowBackOnACleanLine) {
    const Settings s = [] {
        Settings x;
        x.window = 31;
        x.longLength = 4096;
        x.blockCheck = 3;
        return x;
    }();
    // Noisy: 0.1% of the bytes lost or damaged each way. Packets of 4096
    // would rarely get through; the file still arrives whole.
    for (unsigned seed : {1u, 2u, 3u}) {
        // Sixteen packets of 4096 at least. At 0.1% per byte a full one survives with a chance of
        // 0.999^4096, under 2%, so the transfer depends on shrinking.
        const std::string data = randomData(64 * 1024, seed);
        EnginePair pair(s, s, "n.bin", data);
        for (Wire* w : {&pair.toReceiver, &pair.toSender}) {
            w->dropRate = 0.0005;
            w->corruptRate = 0.0005;
            // Each direction has its own generator. Seeding both makes a failing run repeat byte
            // for byte.
            w->rng.seed(seed);
        }
        pair.run();
        EXPECT_EQ(pair.sender.outcome(), Outcome::Success)
            << "seed " << seed << ": " << pair.sender.failureReason();
        EXPECT_EQ(pair.sink.stored["n.bin"], data) << "seed " << seed;
        // Taken after the last packet: the length must still be reduced, not merely have dipped on
        // the way.
        EXPECT_LT(pair.sender.currentPacketLength(), 4096) << "seed " << seed;
    }
    // Clean: they reach the full length and stay there.
    const std::string data = randomData(300'000, 9);
    EnginePair clean(s, s, "c.bin", data);
    clean.run();
    EXPECT_EQ(clean.sink.stored["c.bin"], data);
    EXPECT_EQ(clean.sender.currentPacketLength(), 4096);
    // Without faults no packet may be repeated, so a time-out that is too short for the full
    // length would show up here.
    EXPECT_EQ(clean.sender.stats().errors, 0);
}

TEST(KermitEnginePeers, OnAParityLineTheEighthBitIsParityOutAndStrippedIn) {
    struct Case {
        Parity parity;
        bool (*bitFor)(unsigned char low7);
    };
    // `bitFor` tells whether the 8th bit must be set for the given low seven. 'A' (0x41) has two
    // bits set: even parity leaves it 0x41, odd parity makes it 0xC1.
    const Case cases[] = {
        {Parity::Even, [](unsigned char b) { return std::popcount(b) % 2 == 1; }},
        {Parity::Odd, [](unsigned char b) { return std::popcount(b) % 2 == 0; }},
        {Parity::Mark, [](unsigned char) { return true; }},
        {Parity::Space, [](unsigned char) { return false; }},
    };
    for (const Case& c : cases) {
        Settings s;
        s.window = 8;
        s.longLength = 1000;
        s.quote8 = 0;  // a parity line needs the prefix anyway
        s.lineParity = c.parity;
        const std::string data = testData(20'000, 5);
        EnginePair pair(s, s, "p.bin", data);
        // The line sets the 8th bit of what it delivers: the receiving side
        // must not take it for data.
        pair.toReceiver.eighthBitSet = true;
        // Setting the bit on every delivered byte spoils the parity on purpose in most modes; the
        // engine has to strip it and not check it.
        pair.toSender.eighthBitSet = true;
        pair.run();
        const int index = static_cast<int>(c.parity);
        EXPECT_EQ(pair.receiver.outcome(), Outcome::Success)
            << index << ": " << pair.receiver.failureReason();
        EXPECT_EQ(pair.sink.stored["p.bin"], data) << index;
        // With the 8th bit taken by parity, quoting is the one way left for bytes above 127, so it
        // must be agreed although `quote8` is 0.
        EXPECT_NE(pair.sender.negotiated().tx.qbin, 0) << index;
        size_t wrong = 0;
        // `seen` is recorded before the wire sets the 8th bit, so this looks at the parity the
        // engines produced, in marks and line ends as well as data.
        for (const std::string* wire : {&pair.toReceiver.seen, &pair.toSender.seen})
            for (char ch : *wire) {
                const auto b = static_cast<unsigned char>(ch);
                if (((b & 0x80) != 0) != c.bitFor(b & 0x7F)) ++wrong;
            }
        EXPECT_EQ(wrong, 0u) << index;
    }
}

TEST(KermitEnginePeers, TextReceiveProgressCountsWhatTheFileGetsAndStopsAtItsLength) {
    std::string text;
    // 2590 bytes in 300 lines. CR LF makes them 2890 in transit, so counting those against the
    // file's length would end at 111%.
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    Settings sendText;
    sendText.image = false;
    EnginePair pair(sendText, Settings{}, "t.txt", text);
    int64_t most = 0;
    // The total stays 0 until the length attribute has arrived, hence the test before dividing.
    // The callback runs at the start of a step and misses what the last step changes; the check of
    // the final byte count covers that.
    pair.run(3'600'000, [&](EnginePair& p) {
        if (p.receiver.stats().total > 0)
            most = std::max(most, p.receiver.stats().bytes * 100 / p.receiver.stats().total);
    });
    EXPECT_EQ(pair.sink.stored["t.txt"], text);
    EXPECT_EQ(pair.receiver.stats().bytes, static_cast<int64_t>(text.size()));
    EXPECT_LE(most, 100);
}
