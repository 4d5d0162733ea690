// Our Kermit engine against G-Kermit on a pseudo-terminal pair, each way.
#include <gtest/gtest.h>

#include "kermit_peers.h"

using namespace nvx::test;

namespace {

// Transfers generated files between our engine and a gkermit child process joined by a
// pseudo-terminal pair, then compares digests of the two copies. Each case gets its own folder and
// line, so no run meets another's files. Our engine opens line.a() while gkermit has line.b() as
// its standard input and output, and a run counts only if both ends report success.
struct Case {
    const char* what;
    size_t size;
    int blockCheck;
};

// Window and packet length stay at the Settings defaults.
Settings settingsFor(const Case& c) {
    Settings s;
    s.blockCheck = c.blockCheck;
    s.timeoutMs = 2000;
    return s;
}

const Case kCases[] = {
    {"1 MB, defaults", 1'000'000, 1},
    {"empty file", 0, 1},
    {"block check 3", 300'000, 3},
};

}  // namespace

TEST(KermitWithGKermit, WeSendAndGKermitReceivesExactly) {
    for (const Case& c : kCases) {
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        const std::string data = randomData(c.size, 11);
        writeFile(dir.ours() + "/image.bin", data);
        PeerProcess peer({"gkermit", "-q", "-r", "-i"}, dir.peer(), line.b());
        const OurRun ours =
            runOurs(Role::Send, settingsFor(c), line.a(), dir.ours() + "/image.bin", "");
        EXPECT_EQ(ours.outcome, Outcome::Success) << c.what << ": " << ours.reason;
        EXPECT_EQ(peer.wait(10000), 0) << c.what;
        EXPECT_EQ(digest(readFile(dir.peer() + "/image.bin")), digest(data)) << c.what;
        // File bytes are counted, not line bytes, so the empty file must give 0.
        EXPECT_EQ(ours.stats.bytes, static_cast<int64_t>(c.size)) << c.what;
    }
}

TEST(KermitWithGKermit, GKermitSendsAndWeReceiveExactly) {
    for (const Case& c : kCases) {
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        const std::string data = randomData(c.size, 12);
        writeFile(dir.peer() + "/firmware.zip", data);
        // Our receiver is waiting before the sender starts.
        OurRun ours;
        // The thread writes `ours` by reference, so it has to be joined before the checks read it.
        std::thread receiver(
            [&] { ours = runOurs(Role::Receive, settingsFor(c), line.a(), "", dir.ours()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PeerProcess peer({"gkermit", "-q", "-i", "-P", "-s", "firmware.zip"}, dir.peer(), line.b());
        receiver.join();
        EXPECT_EQ(ours.outcome, Outcome::Success) << c.what << ": " << ours.reason;
        EXPECT_EQ(peer.wait(10000), 0) << c.what;
        EXPECT_EQ(digest(readFile(dir.ours() + "/firmware.zip")), digest(data)) << c.what;
        EXPECT_EQ(ours.stats.fileName, "firmware.zip");
    }
}
