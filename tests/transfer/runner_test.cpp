// The real-time runner on a paced line: it never writes more than a
// fraction of a second ahead of the line, so the engine keeps answering
// and an abort goes out at once instead of after a queued window.
#include "platform/transfer/Runner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/transfer/kermit/Engine.h"
#include "support/KermitMemoryFiles.h"

using namespace nvx::platform;

namespace {

// A line at 960 bytes a second. Its far end is a Kermit receiver whose
// first three answers (to the Send-Init, the name and the attributes) come
// back; after that it goes silent, so the sender's window waits. Every
// write is recorded with the moment it was made.
struct PacedLine : transfer::Channel {
    explicit PacedLine(const kermit::Settings& s) : far(kermit::Role::Receive, s) {
        far.setSink(&sink);
        far.start(0);
    }
    std::string read(int timeoutMs) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::string reply = far.takeOutput();
        if (!reply.empty() && answers < 3) {
            ++answers;
            return reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return {};
    }
    bool write(const std::string& bytes) override {
        std::lock_guard<std::mutex> lock(mutex);
        writes.push_back({transfer::steadyNowMs(), bytes});
        far.receive(bytes, 1);
        return true;
    }
    int bytesPerSecond() const override { return 960; }
    struct Write {
        int64_t at;
        std::string bytes;
    };
    kermit::Engine far;
    nvx::test::MemorySink sink;
    int answers = 0;
    std::mutex mutex;
    std::vector<Write> writes;
};

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

}  // namespace

TEST(TransferRunner, PacedLineGetsNoMoreThanAFractionOfASecondAheadAndAbortGoesFirst) {
    kermit::Settings s;
    s.window = 30;
    s.longLength = 4000;
    kermit::Engine sender(kermit::Role::Send, s);
    nvx::test::MemorySource source("big.bin", randomBytes(200'000));
    sender.setSource(&source);
    PacedLine line(s);
    std::atomic<bool> abort{false}, quit{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        abort = true;
        // Do not wait for the error packet's lingering repeats.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quit = true;
    });
    transfer::runTransfer(sender, line, &abort, {}, &quit);
    stopper.join();
    ASSERT_EQ(sender.outcome(), transfer::Outcome::Aborted);
    // Never more than about 0.3 s of line ahead of the line at any moment,
    // although a window of 30 long packets was ready to go; the error
    // packet went out right after the abort, not after the window.
    ASSERT_FALSE(line.writes.empty());
    const int64_t t0 = line.writes.front().at;
    size_t total = 0;
    for (const auto& w : line.writes) {
        total += w.bytes.size();
        const int64_t lineMs = static_cast<int64_t>(total) * 1000 / 960;
        EXPECT_LE(lineMs - (w.at - t0), 400) << "written " << total << " bytes";
    }
    EXPECT_GT(total, 300u);  // data did flow before the abort
    EXPECT_LT(total, 2000u);
    EXPECT_EQ(line.writes.back().bytes.substr(0, 1), "\x01");
    EXPECT_EQ(line.writes.back().bytes[3], 'E');
}
