// The ZMODEM engine against itself on virtual time: files arrive bit-exact
// over a clean, lossy, noisy or slow wire; crash recovery goes on from the
// partial file; cancel works both ways; and each side gives up after its
// time-outs when the other goes silent.
#include <gtest/gtest.h>

#include "zmodem/Harness.h"

using namespace nvx::test::zm;

namespace {

struct Line {
    const char* what;
    double drop, corrupt;
    int delay;
};

const Line kLines[] = {
    {"clean", 0, 0, 0},
    {"drops", 0.0005, 0, 0},
    {"corrupts", 0, 0.0005, 0},
    {"drops, corrupts and delays", 0.0003, 0.0003, 150},
};

Settings quick() {
    Settings s;
    s.timeoutMs = 3000;
    return s;
}

void expectDelivered(const EnginePair& p, const char* what) {
    EXPECT_EQ(p.sender.outcome(), Outcome::Success) << what << ": " << p.sender.failureReason();
    EXPECT_EQ(p.receiver.outcome(), Outcome::Success) << what << ": " << p.receiver.failureReason();
    for (const auto& s : p.sources) {
        auto it = p.sink.stored.find(s->fileName);
        ASSERT_NE(it, p.sink.stored.end()) << what << ": " << s->fileName << " missing";
        EXPECT_TRUE(it->second == s->data) << what << ": " << s->fileName << " differs ("
                                           << it->second.size() << " of " << s->data.size() << ")";
    }
    EXPECT_EQ(p.sender.stats().filesDone, static_cast<int>(p.sources.size())) << what;
    EXPECT_EQ(p.receiver.stats().filesDone, static_cast<int>(p.sources.size())) << what;
}

}  // namespace

TEST(ZmodemEngine, BatchArrivesExactOverEveryLine) {
    // Empty, shorter than one subpacket, exactly one, and a long one.
    for (const Line& line : kLines) {
        EnginePair p(quick(), quick());
        p.addFile("empty.bin", "");
        p.addFile("short.txt", "hello\r\n\x18\x11");
        p.addFile("one.bin", randomData(1024, 3));
        p.addFile("image.bin", randomData(300'000, 4));
        for (Wire* w : {&p.toReceiver, &p.toSender}) {
            w->dropRate = line.drop;
            w->corruptRate = line.corrupt;
            w->delayMs = line.delay;
        }
        p.toSender.rng.seed(2);
        p.run();
        expectDelivered(p, line.what);
        if (line.drop == 0 && line.corrupt == 0) {
            EXPECT_EQ(p.sender.stats().errors, 0) << line.what;
        }
    }
}

TEST(ZmodemEngine, OptionsBothSidesMayChoose) {
    struct Case {
        const char* what;
        Settings sender, receiver;
    };
    Settings crc16 = quick(), escaping = quick(), streaming = quick(), big = quick();
    crc16.crc32 = false;
    escaping.escapeControls = true;
    streaming.window = 0;
    big.subpacket = 8192;
    const Case cases[] = {
        {"receiver without CRC-32", quick(), crc16},
        {"receiver wants controls escaped", quick(), escaping},
        {"no window", streaming, quick()},
        {"8 KiB subpackets", big, quick()},
    };
    for (const Case& c : cases) {
        EnginePair p(c.sender, c.receiver);
        const std::string data = randomData(100'000, 5);
        p.addFile("a.bin", data);
        p.toReceiver.dropRate = p.toReceiver.corruptRate = 0.0002;
        p.toReceiver.delayMs = 20;
        p.run();
        expectDelivered(p, c.what);
    }
}

TEST(ZmodemEngine, WindowBoundsWhatIsInFlight) {
    // A slow line (bytes take 2 s) with a 16 KiB window: the sender must
    // wait for ZACKs instead of putting the whole file on the wire.
    Settings s;  // a time-out well above the 4 s round trip
    s.window = 16384;
    EnginePair p(s, Settings());
    p.addFile("a.bin", randomData(200'000, 6));
    p.toReceiver.delayMs = 2000;
    p.toSender.delayMs = 2000;
    size_t most = 0;
    p.run(3'600'000, [&](EnginePair& e) {
        size_t inFlight = 0;
        for (auto& [at, bytes] : e.toReceiver.inFlight) inFlight += bytes.size();
        most = std::max(most, inFlight);
    });
    expectDelivered(p, "window");
    EXPECT_EQ(p.sender.stats().errors, 0);
    EXPECT_LE(most, 16384u * 11 / 10 + 1200);
    EXPECT_GT(most, 8192u);
}

TEST(ZmodemEngine, CrashRecoveryGoesOnFromThePartialFile) {
    const std::string data = randomData(200'000, 7);
    struct Case {
        const char* what;
        bool senderAsks, receiverAsks;
        bool resumed;
    };
    const Case cases[] = {
        {"receiver setting", false, true, true},
        {"sender asks", true, false, true},
        {"neither", false, false, false},
    };
    for (const Case& c : cases) {
        Settings s = quick(), r = quick();
        s.crashRecovery = c.senderAsks;
        r.crashRecovery = c.receiverAsks;
        // First attempt cut by the sender at about half.
        EnginePair first(s, r);
        first.addFile("fw.bin", data);
        first.run(3'600'000, [](EnginePair& e) {
            if (e.sender.stats().bytes > 100'000 && !e.sender.finished()) e.sender.abort(e.now);
        });
        ASSERT_EQ(first.receiver.outcome(), Outcome::Failed) << c.what;
        const int64_t kept = first.sink.partialLength("fw.bin");
        ASSERT_GT(kept, 50'000) << c.what;

        EnginePair again(s, r);
        again.sink = first.sink;
        again.addFile("fw.bin", data);
        again.run();
        expectDelivered(again, c.what);
        EXPECT_EQ(again.sender.resumedFrom(), c.resumed ? kept : 0) << c.what;
        if (c.resumed) {
            EXPECT_LT(again.toReceiver.carried, data.size() - 40'000) << c.what;
        }
    }
}

TEST(ZmodemEngine, CancelWorksBothWays) {
    for (bool senderCancels : {true, false}) {
        EnginePair p(quick(), quick());
        p.addFile("a.bin", randomData(300'000, 8));
        p.run(3'600'000, [&](EnginePair& e) {
            if (e.receiver.stats().bytes < 50'000) return;
            Engine& who = senderCancels ? e.sender : e.receiver;
            if (!who.finished()) who.abort(e.now);
        });
        const Engine& canceller = senderCancels ? p.sender : p.receiver;
        const Engine& other = senderCancels ? p.receiver : p.sender;
        EXPECT_EQ(canceller.outcome(), Outcome::Aborted);
        EXPECT_EQ(other.outcome(), Outcome::Failed);
        EXPECT_EQ(other.stats().lastError, ErrorNo::PeerError);
        EXPECT_TRUE(p.sink.stored.empty());  // nothing counts as received
        EXPECT_EQ(p.sink.discarded, 1);
        // The other side stopped within a second of virtual time.
        EXPECT_LT(p.now, 60'000);
    }
}

TEST(ZmodemEngine, GivesUpAfterItsTimeouts) {
    // timeoutMs 10 s, 10 retries: the eleventh silence ends it.
    struct Case {
        const char* what;
        bool senderAlone;
        int64_t cutAtBytes;  // the line dies once the receiver has this much; -1 never up
    };
    const Case cases[] = {
        {"sender without receiver", true, -1},
        {"receiver without sender", false, -1},
        {"line dies mid-file", true, 50'000},
    };
    for (const Case& c : cases) {
        Settings s;  // defaults
        EnginePair p(s, s);
        p.addFile("a.bin", randomData(200'000, 9));
        int64_t diedAt = 0;
        if (c.cutAtBytes < 0) {
            p.toReceiver.dead = p.toSender.dead = true;
        }
        p.run(3'600'000, [&](EnginePair& e) {
            if (c.cutAtBytes >= 0 && !e.toReceiver.dead &&
                e.receiver.stats().bytes >= c.cutAtBytes) {
                e.toReceiver.dead = e.toSender.dead = true;
                diedAt = e.now;
            }
        });
        const Engine& watched = c.senderAlone ? p.sender : p.receiver;
        EXPECT_EQ(watched.outcome(), Outcome::Failed) << c.what;
        EXPECT_EQ(watched.stats().lastError, ErrorNo::RetryLimit) << c.what;
        EXPECT_EQ(watched.failureReason(), "The other side stopped answering") << c.what;
        EXPECT_EQ(p.sender.finished() && p.receiver.finished(), true) << c.what;
        // Eleven time-outs of 10 s from the last thing heard or written.
        EXPECT_GE(p.now - diedAt, 110'000) << c.what;
        EXPECT_LE(p.now - diedAt, 112'000) << c.what;
    }
}

TEST(ZmodemEngine, AFileTheReceiverRefusesIsNotASuccess) {
    // A receiver that already has the file answers ZFILE with ZSKIP: the
    // sender goes on with the batch but must not report it delivered.
    MemorySource a("a.bin", randomData(5000, 10)), b("b.bin", randomData(3000, 11));
    Engine sender(Role::Send, Settings());
    sender.setSources({&a, &b});
    const Escaper esc;
    auto answer = [&](uint8_t type, int64_t pos, int64_t now) {
        sender.takeOutput();
        sender.receive(encodeHeader(Header::withPosition(type, pos), HeaderForm::Hex, esc), now);
    };
    sender.start(0);
    answer(ZRINIT, 0, 1);
    answer(ZSKIP, 0, 2);  // refuses a.bin
    Reader r;
    std::string out = sender.takeOutput();
    std::string next;
    for (char c : out) {
        if (r.push(static_cast<uint8_t>(c)) == Reader::Event::Data) next = r.data();
    }
    EXPECT_EQ(next.substr(0, next.find('\0')), "b.bin");  // the batch goes on
    answer(ZRPOS, 0, 3);
    answer(ZRINIT, 0, 4);  // b.bin confirmed
    answer(ZFIN, 0, 5);
    EXPECT_EQ(sender.outcome(), Outcome::Failed);
    EXPECT_EQ(sender.failureReason(), "The receiver refused a.bin");
    EXPECT_EQ(sender.stats().filesDone, 1);
    EXPECT_EQ(sender.filesSkipped(), 1);
}

TEST(ZmodemEngine, AnOfferLargerThanTheFreeSpaceIsSkippedAndTheBatchGoesOn) {
    // 16 MiB must stay free besides the file.
    struct Case {
        int64_t space;
        bool fits;
    };
    for (const Case c : {Case{-1, true}, Case{(16 << 20) + 5000, true},
                         Case{(16 << 20) + 4999, false}, Case{0, false}}) {
        EnginePair p(quick(), quick());
        p.addFile("big.bin", randomData(5000, 12));
        p.addFile("small.bin", "");
        p.sink.space = c.space;
        p.run(120'000, [](EnginePair&) {});
        const std::string what = "free " + std::to_string(c.space);
        EXPECT_EQ(p.sink.stored.count("big.bin"), c.fits ? 1u : 0u) << what;
        EXPECT_EQ(p.sink.stored.count("small.bin"), 1u) << what;
        EXPECT_EQ(p.receiver.outcome(), c.fits ? Outcome::Success : Outcome::Failed) << what;
        if (!c.fits) {
            EXPECT_EQ(p.receiver.failureReason(), "Not enough space here for big.bin") << what;
            EXPECT_EQ(p.sender.filesSkipped(), 1) << what;
            EXPECT_EQ(p.sink.discarded, 0) << what << ": nothing was begun";
        }
    }
}

TEST(ZmodemEngine, ALostZrposIsAskedAgainWhileTheSenderStreamsOn) {
    // A sender without a window streams to the end and repeats ZEOF; the
    // receiver, whose ZRPOS was lost, must not take that chatter for
    // progress.
    Settings s = quick(), r = quick();
    s.window = 0;
    r.timeoutMs = 5000;  // longer than the sender's: its ZEOFs come more often
    EnginePair p(s, r);
    const std::string data = randomData(400'000, 12);
    p.addFile("a.bin", data);
    int64_t deafUntil = -1;
    p.run(3'600'000, [&](EnginePair& e) {
        if (deafUntil < 0 && e.sender.stats().bytes > 100'000) {
            e.toReceiver.corruptRate = 1;  // this step's bytes arrive damaged
            e.toSender.dead = true;        // and the ZRPOS that answers them is lost
            deafUntil = e.now + 500;
        } else {
            e.toReceiver.corruptRate = 0;
        }
        if (e.now >= deafUntil) e.toSender.dead = false;
    });
    expectDelivered(p, "lost ZRPOS");
    EXPECT_LT(p.now, 3 * 5000);
}

TEST(ZmodemEngine, HexHeadersThatCarryDataAreReadWithTheirSubpackets) {
    // A sender that escapes every control character may open with a hex
    // ZSINIT and send any data frame after a hex header: the subpacket
    // (CRC-16) follows the header's CR, LF and XON.
    const Escaper esc(true);
    auto hexFrame = [&](const Header& h, const std::string& data, char end) {
        std::string bytes = encodeHeader(h, HeaderForm::Hex, esc);
        appendSubpacket(bytes, data, end, false, esc);
        return bytes;
    };
    auto headersIn = [](const std::string& out) {
        Reader r;
        std::vector<int> got;
        for (char c : out) {
            if (r.push(static_cast<uint8_t>(c)) == Reader::Event::Header)
                got.push_back(r.header().type);
        }
        return got;
    };
    using Frames = std::vector<int>;
    MemorySink sink;
    Engine receiver(Role::Receive, Settings());
    receiver.setSink(&sink);
    receiver.start(0);
    receiver.takeOutput();
    const uint8_t escapeAll = 0x40;
    receiver.receive(
        hexFrame(Header::withFlags(ZSINIT, escapeAll), std::string("\x18\r\x03", 3) + '\0', ZCRCW),
        1);
    EXPECT_EQ(headersIn(receiver.takeOutput()), (Frames{ZACK}));

    const std::string data = "line one\r\n\x11\x13\x18\x7f\xff" + randomData(3000, 13);
    receiver.receive(
        hexFrame(Header::withFlags(ZFILE, ZCBIN),
                 std::string("hex.bin") + '\0' + std::to_string(data.size()) + " 0", ZCRCW),
        2);
    EXPECT_EQ(headersIn(receiver.takeOutput()), (Frames{ZRPOS}));
    std::string stream = hexFrame(Header::withPosition(ZDATA, 0), data.substr(0, 1024), ZCRCG);
    appendSubpacket(stream, data.substr(1024), ZCRCE, false, esc);
    stream += encodeHeader(Header::withPosition(ZEOF, static_cast<int64_t>(data.size())),
                           HeaderForm::Hex, esc);
    receiver.receive(stream, 3);
    EXPECT_EQ(headersIn(receiver.takeOutput()), (Frames{ZRINIT}));
    ASSERT_EQ(sink.stored.count("hex.bin"), 1u);
    EXPECT_TRUE(sink.stored["hex.bin"] == data);
}

TEST(ZmodemEngine, TheReceiverAcknowledgesOnlyWhenAsked) {
    // A sender that streams without asking (no ZCRCQ or ZCRCW) hears
    // nothing back until the end of the file; one that asks at a window's
    // pace hears a ZACK for each question.
    struct Case {
        const char* what;
        int window;
        int zacks;
    };
    const Case cases[] = {{"streaming unasked", 0, 0}, {"16 KiB window", 16384, 300'000 / 4096}};
    for (const Case& c : cases) {
        Settings s;
        s.window = c.window;
        EnginePair p(s, Settings());
        p.addFile("a.bin", randomData(300'000, 14));
        p.toSender.keepRaw = true;
        p.toSender.delayMs = p.toReceiver.delayMs = 20;
        p.run();
        expectDelivered(p, c.what);
        Reader r;
        int zacks = 0;
        for (const auto& [at, bytes] : p.toSender.raw) {
            for (char ch : bytes) {
                if (r.push(static_cast<uint8_t>(ch)) == Reader::Event::Header &&
                    r.header().type == ZACK)
                    ++zacks;
            }
        }
        EXPECT_NEAR(zacks, c.zacks, c.zacks / 10) << c.what;
    }
}

TEST(ZmodemEngine, TheWindowCoversWhatTheLineHoldsAndAsksRarely) {
    // A window sized to the line: the sender keeps the line busy over the
    // round trip and asks for a ZACK only every few seconds of line time.
    struct Case {
        const char* what;
        double bytesPerMs;
        int delayMs;  // each way
    };
    const Case cases[] = {
        {"115200 bit/s, 20 ms", 11.52, 20},
        {"115200 bit/s, 300 ms", 11.52, 300},
        {"460800 bit/s, 500 ms", 46.08, 500},
    };
    for (const Case& c : cases) {
        EnginePair p{Settings(), Settings()};
        const size_t size = static_cast<size_t>(c.bytesPerMs * 60'000);  // a minute of line
        p.addFile("a.bin", randomData(size, 15));
        for (Wire* w : {&p.toReceiver, &p.toSender}) {
            w->bytesPerMs = c.bytesPerMs;
            w->delayMs = c.delayMs;
        }
        p.toSender.keepRaw = true;
        p.run();
        expectDelivered(p, c.what);
        const double onTheWay = c.bytesPerMs * 2 * c.delayMs;
        EXPECT_GE(p.sender.window(), 2 * p.sender.askEvery() + onTheWay * 0.9) << c.what;
        EXPECT_GE(p.sender.askEvery(), c.bytesPerMs * 3000) << c.what;
        // The line never waited for the window: the minute of data took
        // little more than a minute, a few round trips for the start and
        // the end and the escaping of some bytes.
        const double ideal = size * 1.04 / c.bytesPerMs + 8 * 2 * c.delayMs;
        EXPECT_LT(p.now, ideal) << c.what;
        size_t back = 0;
        for (const auto& [at, bytes] : p.toSender.raw) back += bytes.size();
        EXPECT_LT(back, 30u * 21 + 200) << c.what;  // at most a ZACK every 2 s
    }
}
