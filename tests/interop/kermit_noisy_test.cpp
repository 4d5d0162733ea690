// Our Kermit engine against C-Kermit and G-Kermit through a relay that
// drops and corrupts a seeded fraction of the bytes each way: the file
// still arrives exactly, and our error count shows the retries it took.
#include <gtest/gtest.h>

#include "kermit_peers.h"
#include "support/Relay.h"

using namespace nvx::test;

namespace {

// Runs file transfers through a relay that damages the line, with a real Kermit program at the far
// end. The parameterized test takes one peer and direction per case, and the second test repeats
// long-packet transfers with C-Kermit over several seeds. In both, the sending side's folder gets
// the file, our engine works on line.near() and the peer on line.far(), and the two copies are
// compared by digest. When we send, the peer is started first; when we receive, our engine's
// thread is started first and joined before its result is read.
struct Case {
    const char* what;
    Role ours;
    bool gkermit;
    int window, longLength;
    unsigned seed;
};

const Case kCases[] = {
    {"we send to C-Kermit, window 8", Role::Send, false, 8, 1000, 1},
    {"C-Kermit sends to us, window 8", Role::Receive, false, 8, 1000, 2},
    {"we send to G-Kermit", Role::Send, true, 1, 0, 3},
    {"G-Kermit sends to us", Role::Receive, true, 1, 0, 4},
};

class KermitNoisyLine : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(KermitNoisyLine, FilesArriveExactlyDespiteDroppedAndCorruptedBytes) {
    const Case& c = GetParam();
    {
        Scratch dir;
        RelayOptions noise;
        // Together the rates hit about 1 byte in 5000, so one pass over the 150,000 bytes of the
        // file meets about 30 damaged or missing bytes.
        noise.dropRate = 0.0001;
        noise.corruptRate = 0.0001;
        noise.seed = c.seed;
        RelayedLine line(noise);
        ASSERT_TRUE(line.ok());
        const std::string data = randomData(150'000, c.seed);
        const std::string file = (c.ours == Role::Send ? dir.ours() : dir.peer()) + "/noisy.bin";
        writeFile(file, data);
        Settings s;
        s.window = c.window;
        s.longLength = c.longLength;
        // Check type 3 is Kermit's 16-bit CRC. The 6-bit checksum of type 1 would let more damaged
        // packets pass as good and spoil the digest.
        s.blockCheck = 3;
        s.timeoutMs = 1000;
        s.retryLimit = 20;

        // Only C-Kermit gets these. ckermit() puts them after its own "set retry-limit 5", so the
        // 20 here is the value in force.
        const std::string peerSettings =
            "set block-check 3, set window 8, set receive packet-length 1000, "
            "set retry-limit 20";
        std::unique_ptr<PeerProcess> peer;
        // A lambda, because the two directions start the peer at different points.
        auto startPeer = [&] {
            if (c.gkermit) {
                // G-Kermit talks over its standard input and output, so the line itself is passed
                // as the stdio device.
                peer = std::make_unique<PeerProcess>(
                    c.ours == Role::Send
                        ? std::vector<std::string>{"gkermit", "-q", "-r", "-i"}
                        : std::vector<std::string>{"gkermit", "-q", "-i", "-P", "-s", "noisy.bin"},
                    dir.peer(), line.far(), 90);
            } else {
                // C-Kermit opens the line by its own "set line" command, so its stdio stays off
                // the line and its messages go to peer.log.
                peer = std::make_unique<PeerProcess>(
                    ckermit(line.far(), peerSettings + (c.ours == Role::Send
                                                            ? ", cd " + dir.peer() + ", receive"
                                                            : ", send /binary noisy.bin")),
                    dir.peer(), "/dev/null", 90);
            }
        };
        OurRun ours;
        if (c.ours == Role::Send) {
            startPeer();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ours = runOurs(Role::Send, s, line.near(), file, "");
        } else {
            std::thread receiver(
                [&] { ours = runOurs(Role::Receive, s, line.near(), "", dir.ours()); });
            startPeer();
            receiver.join();
        }
        EXPECT_EQ(ours.outcome, Outcome::Success) << c.what << ": " << ours.reason;
        EXPECT_EQ(peer->wait(10000), 0) << c.what;
        const std::string received =
            readFile((c.ours == Role::Send ? dir.peer() : dir.ours()) + "/noisy.bin");
        EXPECT_EQ(digest(received), digest(data)) << c.what;
        // Guards the test itself: without any damage the transfer would prove nothing about
        // recovery.
        EXPECT_GT(line.relay().dropped() + line.relay().corrupted(), 0u) << c.what;
        EXPECT_GT(ours.stats.errors, 0) << c.what << ": no retries counted";
        std::printf("%s: %u dropped, %u corrupted, %d errors counted\n", c.what,
                    static_cast<unsigned>(line.relay().dropped()),
                    static_cast<unsigned>(line.relay().corrupted()), ours.stats.errors);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, KermitNoisyLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest allows only letters, digits and underscores here, which
                             // rules out `what`. The seeds have to stay distinct, since duplicate
                             // test names are rejected.
                             return "case" + std::to_string(info.param.seed);
                         });

// Long packets and a full window on a line that loses or damages 0.1% of
// its bytes: a long packet rarely arrives whole, so the sender must send
// shorter ones until the line carries them, each way, every run exact.
TEST(KermitNoisyLongPackets, EveryRunArrivesExactly) {
    struct Case {
        Role ours;
        int length;
    };
    const Case cases[] = {
        {Role::Send, 1000}, {Role::Send, 4096}, {Role::Receive, 1000}, {Role::Receive, 4096}};
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 5; ++seed) {
            const std::string what = std::string(c.ours == Role::Send ? "we send" : "we receive") +
                                     ", length " + std::to_string(c.length) + ", seed " +
                                     std::to_string(seed);
            Scratch dir;
            RelayOptions noise;
            // The two rates add up to 0.001. A 1000-byte packet then arrives whole with a chance
            // of 0.999^1000, about 37%, and a 4096-byte one with only about 1.7%.
            noise.dropRate = 0.0005;
            noise.corruptRate = 0.0005;
            // Keeps the noise different for each seed and length: 1007 to 1035 for length 1000,
            // 4103 to 4131 for 4096. Both directions share the same values.
            noise.seed = seed * 7 + static_cast<unsigned>(c.length);
            // The rate of a 115200 bps line with 10 bits to the byte; 64 KiB needs at least 5.7
            // seconds even without retries.
            noise.bytesPerSecond = 11520;
            RelayedLine line(noise);
            ASSERT_TRUE(line.ok());
            const std::string data = randomData(64 * 1024, seed);
            const std::string file =
                (c.ours == Role::Send ? dir.ours() : dir.peer()) + "/noisy.bin";
            writeFile(file, data);
            Settings s;
            // The largest window the Kermit protocol allows.
            s.window = 31;
            s.longLength = c.length;
            s.blockCheck = 3;
            s.timeoutMs = 2000;
            const std::string peerSettings =
                "set block-check 3, set window 31, set retry-limit 10, "
                "set receive packet-length " +
                std::to_string(c.length);
            OurRun ours;
            std::unique_ptr<PeerProcess> peer;
            if (c.ours == Role::Send) {
                peer = std::make_unique<PeerProcess>(
                    ckermit(line.far(), peerSettings + ", set file collision overwrite, cd " +
                                            dir.peer() + ", receive"),
                    dir.peer(), "/dev/null", 120);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ours = runOurs(Role::Send, s, line.near(), file, "");
            } else {
                std::thread receiver(
                    [&] { ours = runOurs(Role::Receive, s, line.near(), "", dir.ours()); });
                peer = std::make_unique<PeerProcess>(
                    ckermit(line.far(), peerSettings + ", send /binary noisy.bin"), dir.peer(),
                    "/dev/null", 120);
                receiver.join();
            }
            EXPECT_EQ(ours.outcome, Outcome::Success) << what << ": " << ours.reason;
            EXPECT_EQ(peer->wait(10000), 0) << what;
            const std::string received =
                readFile((c.ours == Role::Send ? dir.peer() : dir.ours()) + "/noisy.bin");
            EXPECT_EQ(digest(received), digest(data)) << what;
        }
    }
}
