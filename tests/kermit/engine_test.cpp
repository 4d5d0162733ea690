// The Kermit engine against itself on virtual time: settings combinations,
// a noisy line, time-outs and the retry limit, cancelling, and where
// received files are allowed to go.
#include <gtest/gtest.h>

#include <vector>

#include "EngineHarness.h"
#include "platform/transfer/kermit/Packet.h"

using namespace nvx::test;

namespace {

Settings with(int window, int longLength, int check, int quote8 = 1, bool image = true) {
    Settings s;
    s.window = window;
    s.longLength = longLength;
    s.blockCheck = check;
    s.quote8 = quote8;
    s.image = image;
    return s;
}

}  // namespace

TEST(KermitEngine, FilesArriveExactlyWithEachSettingsCombination) {
    struct Case {
        const char* what;
        Settings send, receive;
        int check, window;
        bool qbin;
    };
    const std::vector<Case> cases = {
        {"defaults", Settings{}, Settings{}, 1, 1, false},
        {"block check 2", with(1, 0, 2), with(1, 0, 2), 2, 1, false},
        {"long packets, window 8, check 3", with(8, 4000, 3), with(8, 4000, 3), 3, 8, false},
        {"window limited by receiver", with(31, 9024, 3), with(4, 2000, 3), 3, 4, false},
        {"8th-bit quoting always", with(3, 1000, 3, 2), with(3, 1000, 3, 1), 3, 3, true},
        {"8th-bit quoting on a parity line", with(1, 0, 1, 1), with(1, 0, 1, 1), 1, 1, false},
    };
    for (const Case& c : cases) {
        const std::string data = testData(100'000, 7);
        EnginePair pair(c.send, c.receive, "image.bin", data);
        pair.run();
        EXPECT_EQ(pair.sender.outcome(), Outcome::Success)
            << c.what << ": " << pair.sender.failureReason();
        EXPECT_EQ(pair.receiver.outcome(), Outcome::Success)
            << c.what << ": " << pair.receiver.failureReason();
        EXPECT_TRUE(pair.sink.stored.count("image.bin") && pair.sink.stored["image.bin"] == data)
            << c.what;
        EXPECT_EQ(pair.sender.negotiated().checkType, c.check) << c.what;
        EXPECT_EQ(pair.sender.negotiated().window, c.window) << c.what;
        EXPECT_EQ(pair.sender.negotiated().tx.qbin != 0, c.qbin) << c.what;
        EXPECT_EQ(pair.sender.stats().bytes, 100'000) << c.what;
        EXPECT_EQ(pair.receiver.stats().total, 100'000) << c.what << " (length attribute)";
        EXPECT_EQ(pair.sender.stats().errors, 0) << c.what;
    }
}

TEST(KermitEngine, ParityLineQuotesThe8thBit) {
    Settings s = with(1, 0, 3, 1);
    s.parity = true;
    const std::string data = testData(5000, 3);
    EnginePair pair(s, s, "p.bin", data);
    pair.run();
    ASSERT_EQ(pair.receiver.outcome(), Outcome::Success);
    EXPECT_EQ(pair.sink.stored["p.bin"], data);
    for (char c : pair.toReceiver.seen) ASSERT_LT(static_cast<unsigned char>(c), 128);
}

TEST(KermitEngine, EmptyFileArrivesAsAnEmptyFile) {
    EnginePair pair(Settings{}, Settings{}, "empty.dat", "");
    pair.run();
    EXPECT_EQ(pair.sender.outcome(), Outcome::Success);
    ASSERT_TRUE(pair.sink.stored.count("empty.dat"));
    EXPECT_EQ(pair.sink.stored["empty.dat"], "");
}

TEST(KermitEngine, TextModeConvertsLineEndsBothWays) {
    const std::string text = "line one\nline two\r\n\nlast";
    // The sender's text mode is announced in the attributes, so even a
    // receiver set to binary stores local line ends.
    EnginePair pair(with(1, 0, 1, 1, false), with(1, 0, 1, 1, true), "notes.txt", text);
    pair.run();
    ASSERT_EQ(pair.receiver.outcome(), Outcome::Success);
    EXPECT_EQ(pair.sink.stored["notes.txt"], text);
    EXPECT_NE(pair.toReceiver.seen.find("one#M#Jline two#M#M#J#M#Jlast"), std::string::npos);
}

TEST(KermitEngine, NoisyLineStillDeliversExactlyAndCountsTheRetries) {
    struct Case {
        int window;
        int longLength;
        double drop, corrupt;
        unsigned seed;
    };
    const std::vector<Case> cases = {
        {1, 0, 0.0005, 0.0005, 1},    {1, 0, 0.002, 0.002, 2},    {8, 2000, 0.0002, 0.0002, 3},
        {8, 2000, 0.0005, 0.0005, 4}, {31, 500, 0.001, 0.001, 5}, {4, 0, 0.003, 0.0, 6},
    };
    for (const Case& c : cases) {
        const std::string data = testData(60'000, c.seed);
        const Settings s = with(c.window, c.longLength, 3);
        EnginePair pair(s, s, "noisy.bin", data);
        for (Wire* w : {&pair.toReceiver, &pair.toSender}) {
            w->dropRate = c.drop;
            w->corruptRate = c.corrupt;
            w->rng.seed(c.seed);
        }
        pair.run();
        const std::string label = "seed " + std::to_string(c.seed);
        EXPECT_EQ(pair.sender.outcome(), Outcome::Success)
            << label << ": " << pair.sender.failureReason();
        EXPECT_EQ(pair.sink.stored["noisy.bin"], data) << label;
        EXPECT_GT(pair.sender.stats().errors + pair.receiver.stats().errors, 0) << label;
    }
}

TEST(KermitEngine, SenderGivesUpAfterTheRetryLimitOnASilentLine) {
    Settings s;
    s.timeoutMs = 5000;
    s.retryLimit = 10;
    EnginePair pair(s, s, "x.bin", "data");
    pair.toReceiver.dead = pair.toSender.dead = true;
    int64_t senderGaveUp = -1;
    pair.run(3'600'000, [&](EnginePair& p) {
        if (senderGaveUp < 0 && p.sender.finished()) senderGaveUp = p.now;
    });
    EXPECT_EQ(pair.sender.outcome(), Outcome::Failed);
    EXPECT_EQ(pair.sender.stats().lastError, ErrorNo::RetryLimit);
    EXPECT_EQ(pair.sender.stats().errors, 11);
    // The first send and ten more, five seconds apart.
    EXPECT_EQ(senderGaveUp, 55'000);
    // The receiver asks ten times, seven and a half seconds apart, then gives up.
    EXPECT_EQ(pair.receiver.outcome(), Outcome::Failed);
    EXPECT_EQ(pair.receiver.stats().lastError, ErrorNo::RetryLimit);
    EXPECT_EQ(pair.now, 82'500);
}

TEST(KermitEngine, LineDyingMidTransferFailsBothSidesWithinTheRetryLimit) {
    for (int window : {1, 8}) {
        Settings s = with(window, 1000, 3);
        s.timeoutMs = 2000;
        s.retryLimit = 5;
        EnginePair pair(s, s, "x.bin", testData(50'000, 9));
        pair.run(600'000, [](EnginePair& p) {
            if (p.receiver.stats().bytes > 20'000) p.toReceiver.dead = p.toSender.dead = true;
        });
        EXPECT_EQ(pair.sender.outcome(), Outcome::Failed) << window;
        EXPECT_EQ(pair.receiver.outcome(), Outcome::Failed) << window;
        EXPECT_EQ(pair.receiver.stats().lastError, ErrorNo::RetryLimit) << window;
        EXPECT_LE(pair.now, 20'000) << window;
        EXPECT_EQ(pair.sink.discarded, 1) << "partial file removed";
        EXPECT_TRUE(pair.sink.stored.empty());
    }
}

TEST(KermitEngine, CancellingEitherSideTellsThePeerAndStopsBoth) {
    // With `lostOnce`, the peer discards the first error packet (as a peer
    // does that flushes its input after each packet): it hears the error
    // again when it next speaks.
    for (bool cancelSender : {true, false})
        for (bool lostOnce : {false, true}) {
            EnginePair pair(with(4, 1000, 3), with(4, 1000, 3), "x.bin", testData(100'000, 4));
            pair.run(600'000, [&](EnginePair& p) {
                if (p.receiver.stats().bytes > 30'000 && !p.sender.finished() &&
                    !p.receiver.finished()) {
                    (cancelSender ? p.sender : p.receiver).abort(p.now);
                    if (lostOnce) (cancelSender ? p.toReceiver : p.toSender).swallow = 1;
                }
            });
            Engine& canceller = cancelSender ? pair.sender : pair.receiver;
            Engine& peer = cancelSender ? pair.receiver : pair.sender;
            SCOPED_TRACE(std::string(cancelSender ? "sender" : "receiver") +
                         (lostOnce ? " cancels, first error lost" : " cancels"));
            EXPECT_EQ(canceller.outcome(), Outcome::Aborted);
            EXPECT_EQ(canceller.stats().lastError, ErrorNo::Aborted);
            EXPECT_EQ(peer.outcome(), Outcome::Failed);
            EXPECT_EQ(peer.stats().lastError, ErrorNo::PeerError);
            if (lostOnce) {
                EXPECT_LT(pair.now, 8000) << "the peer hears the error when it next speaks";
            } else {
                EXPECT_LT(pair.now, 1000)
                    << "the peer stops on the error packet, not on a time-out";
            }
            EXPECT_TRUE(pair.sink.stored.empty());
        }
}

TEST(KermitEngine, ReceivedNamesStayInsideTheReceiveFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.zip", "plain.zip"},
        {"/etc/passwd", "passwd"},
        {"../../.bashrc", "_bashrc"},
        {"..", "received.bin"},
        {".", "received.bin"},
        {"", "received.bin"},
        {"C:\\dload\\dload5.zip", "dload5.zip"},
        {"DLOAD5.ZIP", "dload5.zip"},
        {"ReadMe.TXT", "ReadMe.TXT"},
        {"a/b\\c", "c"},
        {"dir/", "received.bin"},
        {std::string("bad\x01\x1b") + "name", "bad__name"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(confineName(in), out) << in;

    EnginePair pair(Settings{}, Settings{}, "../../escape.bin", "payload");
    pair.run();
    ASSERT_EQ(pair.receiver.outcome(), Outcome::Success);
    EXPECT_EQ(pair.sink.stored.count("escape.bin"), 1u);
}

TEST(KermitEngine, ReceiverAnswersAGarbageStartAndAcceptsARepeatedSendInit) {
    // The receiver NAKs while it waits; a sender that missed the ACK of its
    // Send-Init sends it again and gets the same answer.
    Engine receiver(Role::Receive, Settings{});
    MemorySink sink;
    receiver.setSink(&sink);
    receiver.start(0);
    receiver.tick(7499);
    EXPECT_EQ(receiver.takeOutput(), "");
    receiver.tick(7500);
    EXPECT_EQ(receiver.takeOutput(), encodePacket(Packet{'N', 0, ""}, 1));
    Engine sender(Role::Send, Settings{});
    MemorySource source("f", "abc");
    sender.setSource(&source);
    sender.start(5000);
    const std::string s = sender.takeOutput();
    receiver.receive(s, 5001);
    const std::string ack = receiver.takeOutput();
    receiver.receive(s, 5002);
    EXPECT_EQ(receiver.takeOutput(), ack);
    EXPECT_FALSE(receiver.finished());
}

TEST(KermitEngine, WindowedSenderKeepsPacketsANakForTheNextOneDoesNotAcknowledge) {
    // A windowed receiver may NAK the packet after the last one sent while
    // it still lacks earlier ones: those must stay in the window.
    Settings s = with(4, 0, 1);
    Engine sender(Role::Send, s);
    MemorySource source("f.bin", testData(2000, 1));
    sender.setSource(&source);
    sender.start(0);
    sender.takeOutput();
    SendInitParams peer;
    peer.maxLen = 94;
    peer.slidingWindows = true;
    peer.attributes = true;
    peer.window = 4;
    sender.receive(encodePacket(Packet{'Y', 0, peer.toData()}, 1), 1);  // S accepted
    sender.receive(encodePacket(Packet{'Y', 1, ""}, 1), 2);             // F accepted
    sender.receive(encodePacket(Packet{'Y', 2, ""}, 1), 3);             // A accepted
    sender.takeOutput();                                                // D 3..6 in flight
    sender.written(3);
    sender.receive(encodePacket(Packet{'N', 7, ""}, 1), 4);
    EXPECT_EQ(sender.takeOutput().find("Z"), std::string::npos);
    EXPECT_EQ(sender.stats().bytes, 0);
    // Its own time-out brings the oldest again.
    sender.tick(4 + s.timeoutMs);
    const std::string again = sender.takeOutput();
    EXPECT_EQ(again.substr(0, 4), std::string("\x01") + "~#D");
}

TEST(KermitEngine, SenderOnAPacedLineHoldsOutputBackAndTimesOutOnlyOnceItWasWritten) {
    // 960 bytes a second and 4000-byte packets: one packet is four seconds
    // of line, a window of 30 two minutes, far beyond the time-out.
    const Settings s = with(30, 4000, 3);
    Engine sender(Role::Send, s);
    MemorySource source("f.bin", testData(200'000, 3));
    sender.setSource(&source);
    sender.setLineRate(960);
    sender.start(0);
    sender.takeOutput();
    sender.written(0);
    SendInitParams peer;
    peer.checkType = 3;
    peer.longPackets = true;
    peer.maxLongLen = 4000;
    peer.slidingWindows = true;
    peer.window = 30;
    peer.attributes = true;
    sender.receive(encodePacket(Packet{'Y', 0, peer.toData()}, 1), 1);  // S accepted
    for (int seq : {1, 2}) {                                            // F, then A accepted
        sender.takeOutput();
        sender.written(seq);
        sender.receive(encodePacket(Packet{'Y', seq, ""}, 3), seq + 1);
    }
    const auto packets = [](const std::string& out) {
        return std::count(out.begin(), out.end(), '\x01');
    };
    // Each take is about a second of line, not the window.
    const std::string first = sender.takeOutput();
    EXPECT_EQ(first.substr(0, 4), "\x01 #D");
    EXPECT_LE(packets(first), 2);
    // Not reported written: no time-out, however long it takes.
    sender.tick(60'000);
    EXPECT_EQ(sender.stats().errors, 0);
    const std::string second = sender.takeOutput();  // made while the first went out
    EXPECT_LE(packets(second), 2);
    EXPECT_EQ(second.find("\x01 #D"), std::string::npos);
    // Written at 61 s: the time-out runs from then, for what was taken.
    const int64_t timeout = sender.currentTimeoutMs();
    sender.written(61'000);
    sender.tick(61'000 + timeout - 1);
    EXPECT_EQ(sender.stats().errors, 0);
    sender.tick(61'000 + timeout);
    EXPECT_EQ(sender.stats().errors, 1);
    EXPECT_NE(sender.takeOutput().find("\x01 #D"), std::string::npos);  // D 3 again
    // A stop drops the packets that wait: the error packet goes first.
    sender.abort(61'001 + timeout);
    const std::string stop = sender.takeOutput();
    ASSERT_GE(stop.size(), 4u);
    EXPECT_EQ(stop[0], '\x01');
    EXPECT_EQ(stop[3], 'E');
}
