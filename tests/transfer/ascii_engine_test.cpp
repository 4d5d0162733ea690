// The plain-text engines on virtual time: line ends rewritten whatever the
// file used, the pause after each line, a capture that keeps every byte
// until the user stops it, and file errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "WirePair.h"
#include "platform/transfer/Protocols.h"
#include "platform/transfer/ascii/Engine.h"
#include "support/KermitMemoryFiles.h"
#include "support/TestSystem.h"

using namespace nvx::platform::transfer;
using nvx::test::MemorySource;
using nvx::test::randomData;
using nvx::test::TempDir;

namespace {

// Hands out at most `chunk` bytes per read, so line ends fall across reads.
struct ChunkedSource : MemorySource {
    ChunkedSource(std::string data, size_t chunk)
        : MemorySource("t.txt", std::move(data)), chunk(chunk) {}
    long read(char* buffer, size_t max) override {
        return MemorySource::read(buffer, std::min(max, chunk));
    }
    size_t chunk;
};

struct Piece {
    int64_t takenAt, writtenAt;
    std::string bytes;
};

// Pumps a sender as the runner does; each piece takes `writeMs` to leave.
std::vector<Piece> pump(ascii::Engine& e, int64_t& now, int writeMs = 5) {
    std::vector<Piece> pieces;
    e.start(now);
    for (int guard = 0; guard < 100000; ++guard) {
        std::string out = e.takeOutput();
        if (!out.empty()) {
            const int64_t taken = now;
            now += writeMs;
            e.written(now);
            pieces.push_back({taken, now, std::move(out)});
        }
        if (e.finished()) break;
        const int64_t due = e.nextDeadline();
        if (due < 0) break;  // stuck: the caller's expectations will fail
        now = std::max(now, due);
        e.tick(now);
    }
    return pieces;
}

std::string joined(const std::vector<Piece>& pieces) {
    std::string s;
    for (const auto& p : pieces) s += p.bytes;
    return s;
}

}  // namespace

TEST(AsciiSend, EveryLineEndBecomesTheChosenOne) {
    const std::string longLine(10000, 'x');
    struct Case {
        std::string file, lineEnd, sent;
    };
    const std::vector<Case> cases = {
        {"a\nbc\n", "\r\n", "a\r\nbc\r\n"},
        {"a\r\nbc\r\n", "\r\n", "a\r\nbc\r\n"},
        {"a\rbc\r", "\r\n", "a\r\nbc\r\n"},
        {"a\r\nbc\r\n", "\r", "a\rbc\r"},
        {"a\nbc", "\r\n", "a\r\nbc\r\n"},        // the last line has no end of its own
        {"a\r\n\r\n\nb\r", "\r", "a\r\r\rb\r"},  // empty lines stay
        {"\n", "\r\n", "\r\n"},
        {"", "\r\n", ""},
        {longLine + "\r\n" + longLine, "\r\n", longLine + "\r\n" + longLine + "\r\n"},
    };
    for (const auto& c : cases) {
        // Paced or not, and with the file read a byte at a time or in bulk.
        for (int delay : {0, 20}) {
            for (size_t chunk : {size_t(1), size_t(100000)}) {
                SCOPED_TRACE(::testing::Message() << "file '" << c.file.substr(0, 20) << "' delay "
                                                  << delay << " chunk " << chunk);
                ChunkedSource src(c.file, chunk);
                ascii::Settings s;
                s.lineEnd = c.lineEnd;
                s.lineDelayMs = delay;
                ascii::Engine e(ascii::Role::Send, s);
                e.setSource(&src);
                int64_t now = 0;
                const auto pieces = pump(e, now);
                ASSERT_EQ(e.outcome(), Outcome::Success) << e.failureReason();
                EXPECT_EQ(joined(pieces), c.sent);
                EXPECT_EQ(e.stats().bytes, static_cast<int64_t>(c.file.size()));
                EXPECT_EQ(e.stats().total, static_cast<int64_t>(c.file.size()));
            }
        }
    }
}

TEST(AsciiSend, EachLineWaitsForTheDelayAfterThePreviousLeft) {
    MemorySource src("t.txt", "one\ntwo\nthree");
    ascii::Settings s;
    s.lineDelayMs = 300;
    ascii::Engine e(ascii::Role::Send, s);
    e.setSource(&src);

    // Nothing counts as sent until the bytes are written.
    e.start(0);
    EXPECT_EQ(e.takeOutput(), "one\r\n");
    EXPECT_EQ(e.nextDeadline(), -1);
    e.tick(10'000);
    EXPECT_EQ(e.takeOutput(), "");
    // The delay counts from when the line left, not from when it was taken.
    e.written(40);
    EXPECT_EQ(e.nextDeadline(), 340);
    e.tick(339);
    EXPECT_EQ(e.takeOutput(), "");
    e.tick(340);
    EXPECT_EQ(e.takeOutput(), "two\r\n");
    e.written(350);

    int64_t now = 350;
    const auto rest = pump(e, now, 50);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].bytes, "three\r\n");
    EXPECT_EQ(rest[0].takenAt, 650);
    // The file is done when its last line is out: no delay after it.
    EXPECT_EQ(e.outcome(), Outcome::Success);
    EXPECT_EQ(now, rest[0].writtenAt);
    EXPECT_EQ(e.stats().bytes, 13);
}

TEST(AsciiReceive, CaptureKeepsEveryByteUntilTheUserStopsIt) {
    TempDir dir;
    PreparedTransfer t = prepareReceive(Protocol::Ascii, dir.path(), {});
    ASSERT_TRUE(t.engine) << t.error;
    Engine& e = *t.engine;
    const std::string data = randomData(70000, 7) + std::string("\0\r\n\x1a\x18", 5);

    e.start(0);
    for (size_t at = 0; at < data.size(); at += 997) e.receive(data.substr(at, 997), 1000);
    // No time-out ends a capture, and nothing is stored under its name yet.
    EXPECT_EQ(e.nextDeadline(), -1);
    e.tick(24 * 3'600'000);
    EXPECT_FALSE(e.finished());
    EXPECT_FALSE(std::filesystem::exists(dir.file("capture.txt")));
    EXPECT_EQ(e.stats().bytes, static_cast<int64_t>(data.size()));

    e.abort(24 * 3'600'000);
    EXPECT_EQ(e.outcome(), Outcome::Success) << e.failureReason();
    EXPECT_EQ(e.takeOutput(), "");  // nothing is said to the peer
    EXPECT_EQ(nvx::test::readFile(dir.file("capture.txt")), data);
    EXPECT_EQ(e.stats().filesDone, 1);
}

TEST(AsciiFiles, ReadAndWriteFailuresFailTheTransfer) {
    struct FailingSink : nvx::test::MemorySink {
        bool write(const char*, size_t) override { return false; }
    } sink;
    ascii::Settings s;
    s.receiveName = "log.txt";
    ascii::Engine capture(ascii::Role::Receive, s);
    capture.setSink(&sink);
    capture.start(0);
    capture.receive("abc", 10);
    EXPECT_EQ(capture.outcome(), Outcome::Failed);
    EXPECT_EQ(capture.stats().lastError, ErrorNo::FileError);
    EXPECT_EQ(sink.discarded, 1);
    EXPECT_TRUE(sink.stored.empty());

    struct FailingSource : MemorySource {
        using MemorySource::MemorySource;
        long read(char*, size_t) override { return -1; }
    } src("t.txt", "abc\n");
    ascii::Engine sender(ascii::Role::Send, {});
    sender.setSource(&src);
    int64_t now = 0;
    EXPECT_TRUE(pump(sender, now).empty());
    EXPECT_EQ(sender.outcome(), Outcome::Failed);
    EXPECT_EQ(sender.stats().lastError, ErrorNo::FileError);
}
