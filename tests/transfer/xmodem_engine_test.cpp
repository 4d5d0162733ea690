// The XMODEM family and YMODEM engines against themselves on virtual time:
// every variant over clean and faulty lines, the block checks, cancelling
// from either side, and how long each side waits before giving up.
#include <gtest/gtest.h>

#include <algorithm>

#include "WirePair.h"
#include "platform/transfer/xmodem/Engine.h"
#include "support/KermitMemoryFiles.h"

using namespace nvx::platform::transfer::xmodem;
using nvx::platform::transfer::FileSource;
using nvx::platform::transfer::Outcome;
namespace ErrorNo = nvx::platform::transfer::ErrorNo;
using nvx::test::FaultyWire;
using nvx::test::MemorySink;
using nvx::test::MemorySource;
using nvx::test::randomData;

namespace {

// A sender and a receiver of one variant with the wires between them. The engines hold plain
// pointers to the sources and the sink kept here, so the object must stay where it was built for
// as long as they run.
struct Transfer {
    Transfer(Variant v, std::vector<std::pair<std::string, std::string>> files)
        : files(std::move(files)) {
        Settings s;
        s.variant = v;
        // XMODEM carries no file name, so its receiver stores under this one; YMODEM's header
        // brings the sender's name, which is used instead.
        s.receiveName = "got.bin";
        sender = std::make_unique<Engine>(Role::Send, s);
        receiver = std::make_unique<Engine>(Role::Receive, s);
        std::vector<FileSource*> list;
        // The parameter hides the member of the same name and has been moved from, hence
        // this->files.
        for (auto& [name, data] : this->files) {
            // Each source has its own allocation, so the pointers in the list stay good when the
            // vector grows.
            sources.push_back(std::make_unique<MemorySource>(name, data));
            list.push_back(sources.back().get());
        }
        sender->setSources(list);
        receiver->setSink(&sink);
    }
    // F needs its own default because a default argument takes no part in deduction; the empty
    // lambda converts to that function pointer.
    template <typename F = void (*)()>
    void run(
        int64_t limitMs = 3'600'000, F onStep = [] {}) {
        // The clock is the member itself, so a step callback can read the current time and a test
        // can read the final one.
        nvx::test::runPair(*sender, *receiver, toReceiver, toSender, now, limitMs, onStep);
    }
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::unique_ptr<MemorySource>> sources;
    std::unique_ptr<Engine> sender, receiver;
    MemorySink sink;
    FaultyWire toReceiver, toSender;
    int64_t now = 0;
};

// What XMODEM's receiver stores: the data padded with SUB to a whole block.
std::string padded(const std::string& data, size_t block) {
    std::string p = data;
    // Rounds up to whole blocks: 20077 bytes in blocks of 128 make 157 blocks, 20096 bytes, the
    // last 19 of them SUB. An exact multiple, or nothing at all, gets no padding.
    p.resize((data.size() + block - 1) / block * block, SUB);
    return p;
}

}  // namespace

TEST(XmodemChecks, ReferenceValues) {
    EXPECT_EQ(crc16("123456789", 9), 0x31C3);  // CRC-16/XMODEM check value
    EXPECT_EQ(crc16("", 0), 0);
    // 1 + 2 + 255 is 258, which leaves 2 in a byte.
    EXPECT_EQ(checksum("\x01\x02\xFF", 3), 0x02);  // the sum wraps at 256
}

TEST(XmodemEngine, EveryVariantDeliversOverCleanAndFaultyLines) {
    struct Case {
        Variant variant;
        double drop, corrupt;
        int latency;
        size_t block;  // XMODEM's padding unit; 0: exact length (YMODEM)
    };
    // Xmodem1k is expected to pad to 128 as well, not to 1024: the 20077 bytes are stored as
    // 20096, not as 20480.
    const std::vector<Case> cases = {
        {Variant::Xmodem, 0, 0, 0, 128},
        {Variant::XmodemCrc, 0, 0, 5, 128},
        {Variant::Xmodem1k, 0, 0, 0, 128},
        {Variant::Ymodem, 0, 0, 20, 0},
        {Variant::Xmodem, 0, 0.0005, 3, 128},
        {Variant::XmodemCrc, 0.002, 0.002, 0, 128},
        {Variant::Xmodem1k, 0.0005, 0.0005, 10, 128},
        {Variant::Ymodem, 0.0005, 0.0005, 3, 0},
    };
    int seed = 1;
    for (const Case& c : cases) {
        // The odd 77 bytes keep the length off a block boundary, so padding and exact length can
        // be told apart. Fixed seeds, different for each wire, make a failing case repeat itself.
        const std::string data = randomData(20'000 + 77, static_cast<unsigned>(seed));
        Transfer r(c.variant, {{"data.bin", data}});
        for (FaultyWire* w : {&r.toReceiver, &r.toSender}) {
            w->dropRate = c.drop;
            w->corruptRate = c.corrupt;
            w->latencyMs = c.latency;
            w->rng.seed(static_cast<unsigned>(seed++));
        }
        r.run();
        const std::string what = "variant " + std::to_string(static_cast<int>(c.variant)) +
                                 " drop " + std::to_string(c.drop);
        ASSERT_EQ(r.sender->outcome(), Outcome::Success)
            << what << ": " << r.sender->failureReason() << " / " << r.receiver->failureReason();
        ASSERT_EQ(r.receiver->outcome(), Outcome::Success)
            << what << ": " << r.receiver->failureReason();
        const std::string name = c.block ? "got.bin" : "data.bin";
        const std::string want = c.block ? padded(data, c.block) : data;
        const std::string& got = r.sink.stored[name];
        // A plain comparison keeps 20 KB of binary out of the failure message, which gives the
        // sizes and the first differing offset instead.
        EXPECT_TRUE(got == want)
            << what << ": " << got.size() << " bytes for " << want.size()
            << ", first difference at "
            << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
        // Proves that the line really lost something: without an error counted on either side, a
        // case with drops would test no recovery.
        if (c.drop > 0) {
            EXPECT_GT(r.receiver->stats().errors + r.sender->stats().errors, 0) << what;
        }
    }
}

TEST(XmodemEngine, YmodemBatchCarriesSeveralFilesWithExactLengthsAndAnEmptyOne) {
    Transfer r(Variant::Ymodem,
               {{"a.txt", "hello"}, {"empty.bin", ""}, {"big.bin", randomData(3000, 9)}});
    r.run();
    ASSERT_EQ(r.receiver->outcome(), Outcome::Success) << r.receiver->failureReason();
    ASSERT_EQ(r.sender->outcome(), Outcome::Success) << r.sender->failureReason();
    // The count comes before the contents because looking up a missing name in the map adds an
    // empty entry, which would pass for "empty.bin".
    EXPECT_EQ(r.sink.stored.size(), 3u);
    for (auto& [name, data] : r.files) EXPECT_EQ(r.sink.stored[name], data) << name;
    EXPECT_EQ(r.receiver->stats().filesDone, 3);
}

TEST(XmodemEngine, BlockNumbersWrapPastZeroWithoutAStall) {
    // Past 256 blocks the number comes round to 0 again: that block is data,
    // not YMODEM's header, and the next follows its ACK at once.
    for (Variant v : {Variant::Xmodem, Variant::Xmodem1k, Variant::Ymodem}) {
        // 300 blocks go well past the wrap: numbered from 1 in one byte, the 256th carries 0 and
        // the last carries 44.
        const size_t block = v == Variant::Xmodem ? 128 : 1024;
        Transfer r(v, {{"wrap.bin", randomData(block * 300, 4)}});
        r.run();
        ASSERT_EQ(r.sender->outcome(), Outcome::Success) << r.sender->failureReason();
        const std::string& got = r.sink.stored[v == Variant::Ymodem ? "wrap.bin" : "got.bin"];
        EXPECT_EQ(got.substr(0, block * 300), r.files[0].second);
        // A stall cured by a resend would still deliver the right bytes, so the error counts and
        // the virtual clock are checked as well.
        EXPECT_EQ(r.sender->stats().errors + r.receiver->stats().errors, 0);
        EXPECT_LT(r.now, 1000) << "virtual ms on a clean line";
    }
}

TEST(XmodemEngine, XmodemOfAnEmptyFileStoresAnEmptyFile) {
    Transfer r(Variant::XmodemCrc, {{"e", ""}});
    r.run();
    ASSERT_EQ(r.receiver->outcome(), Outcome::Success);
    // Has to come before the lookup below, which would itself create an empty entry and hide a
    // file that was never stored.
    EXPECT_EQ(r.sink.stored.count("got.bin"), 1u);
    EXPECT_EQ(r.sink.stored["got.bin"], "");
}

TEST(XmodemEngine, CancellingEitherSideStopsBothAndKeepsNoFile) {
    for (bool senderCancels : {true, false}) {
        Transfer r(Variant::Xmodem1k, {{"data.bin", randomData(50'000, 3)}});
        // The abort waits until the receiver has over 10,000 of the 50,000 bytes, so a file is
        // under way, and it is not called once either side has finished.
        r.run(3'600'000, [&] {
            if (r.receiver->stats().bytes > 10'000 && !r.sender->finished() &&
                !r.receiver->finished())
                (senderCancels ? *r.sender : *r.receiver).abort(r.now);
        });
        Engine& canceller = senderCancels ? *r.sender : *r.receiver;
        Engine& peer = senderCancels ? *r.receiver : *r.sender;
        EXPECT_EQ(canceller.outcome(), Outcome::Aborted) << senderCancels;
        // The peer learns of the stop only over the wire: it ends as Failed with PeerError, while
        // the side that was told to stop ends as Aborted.
        EXPECT_EQ(peer.outcome(), Outcome::Failed) << senderCancels;
        EXPECT_EQ(peer.stats().lastError, ErrorNo::PeerError) << senderCancels;
        EXPECT_TRUE(r.sink.stored.empty()) << senderCancels;
        // Exactly one discard shows that the partial file had been opened and was then dropped,
        // not that no file was ever begun.
        EXPECT_EQ(r.sink.discarded, 1) << senderCancels;
    }
}

TEST(XmodemEngine, GiveUpTimesOnASilentLine) {
    struct Case {
        Role role;
        Variant variant;
        int64_t from, to;  // the give-up falls in this window (ms)
    };
    // Sender: ten time-outs of 10 s waiting to be asked. Receiver: asks every
    // 3 s for as long as the sender would wait.
    const std::vector<Case> cases = {{Role::Send, Variant::XmodemCrc, 100'000, 120'000},
                                     {Role::Receive, Variant::Ymodem, 90'000, 110'000}};
    for (const Case& c : cases) {
        Transfer r(c.variant, {{"f", "abc"}});
        // Both engines run, but neither hears the other, so each gives up by its own count; only
        // the side the case names is checked.
        r.toReceiver.dead = r.toSender.dead = true;
        Engine& e = c.role == Role::Send ? *r.sender : *r.receiver;
        int64_t gaveUpAt = -1;
        // The run may go on for the other engine, so the first step that finds this one finished
        // sets the time.
        r.run(1'000'000, [&] {
            if (e.finished() && gaveUpAt < 0) gaveUpAt = r.now;
        });
        // Covers an engine that finished after the last callback: the end of the run then stands
        // for the time.
        if (gaveUpAt < 0) gaveUpAt = r.now;
        EXPECT_EQ(e.outcome(), Outcome::Failed);
        EXPECT_GE(gaveUpAt, c.from);
        EXPECT_LE(gaveUpAt, c.to) << static_cast<int>(c.role);
    }
}

TEST(XmodemEngine, DataDyingMidFileFailsAfterTheRetryLimitAndKeepsNothing) {
    Transfer r(Variant::Ymodem, {{"data.bin", randomData(40'000, 4)}});
    r.run(3'600'000, [&] {
        // Both directions die at once, so no cancel can reach the receiver: it has to run out of
        // retries by itself, which is why RetryLimit is expected and not PeerError.
        if (r.receiver->stats().bytes > 5000) r.toReceiver.dead = r.toSender.dead = true;
    });
    EXPECT_EQ(r.sender->outcome(), Outcome::Failed);
    EXPECT_EQ(r.receiver->outcome(), Outcome::Failed);
    EXPECT_EQ(r.receiver->stats().lastError, ErrorNo::RetryLimit);
    EXPECT_TRUE(r.sink.stored.empty());
}
