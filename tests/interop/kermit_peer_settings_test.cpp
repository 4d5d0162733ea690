// Our Kermit engine against C-Kermit and G-Kermit started with settings
// other than their defaults: each block check in both directions, and a
// client's server commands sent to our receiver.
#include <gtest/gtest.h>

#include "kermit_peers.h"
#include "support/Relay.h"

using namespace nvx::test;

namespace {

// The program's usual settings: window 30, 4000-byte packets, block check 3.
Settings programSettings(int blockCheck) {
    // Starts from the Settings defaults, so a test can still change one more field, as the parity
    // test does with lineParity.
    Settings s;
    s.window = 30;
    s.longLength = 4000;
    s.blockCheck = blockCheck;
    s.timeoutMs = 2000;
    return s;
}

struct CheckCase {
    bool gkermit;
    int peerCheck;  // C-Kermit's "set block-check"; G-Kermit has no such setting
    int ourCheck;
};

// The C-Kermit rows pair unequal checks in both orders, plus one equal pair. The 0 in the G-Kermit
// rows is a filler that no command uses. With two directions each, the eight rows make 16
// transfers.
const CheckCase kCheckCases[] = {
    {false, 1, 3}, {false, 2, 3}, {false, 3, 1}, {false, 3, 2}, {false, 2, 2},
    {true, 0, 1},  {true, 0, 2},  {true, 0, 3},
};

// The check number belongs to the C-Kermit branch alone, as + binds tighter than ?:. So {false, 1,
// 3} reads "C-Kermit check 1, ours 3" and {true, 0, 2} reads "G-Kermit, ours 2".
std::string describe(const CheckCase& c) {
    return std::string(c.gkermit ? "G-Kermit" : "C-Kermit check " + std::to_string(c.peerCheck)) +
           ", ours " + std::to_string(c.ourCheck);
}

}  // namespace

TEST(KermitPeerSettings, EveryBlockCheckEitherWayArrivesExactly) {
    for (const CheckCase& c : kCheckCases) {
        for (const Role ours : {Role::Send, Role::Receive}) {
            const std::string what =
                describe(c) + (ours == Role::Send ? ", we send" : ", we receive");
            Scratch dir;
            PtyPair line;
            ASSERT_TRUE(line.ok());
            const std::string data = randomData(40'000, 41 + c.ourCheck);
            const std::string peerCheck = "set block-check " + std::to_string(c.peerCheck);
            std::unique_ptr<PeerProcess> peer;
            OurRun result;
            if (ours == Role::Send) {
                writeFile(dir.ours() + "/f.bin", data);
                if (c.gkermit) {
                    peer = std::make_unique<PeerProcess>(
                        std::vector<std::string>{"gkermit", "-q", "-r", "-i", "-w"}, dir.peer(),
                        line.b(), 30);
                } else {
                    // The peer's check is set before "receive", as C-Kermit runs the list in order
                    // and the check is agreed when the transfer starts.
                    peer = std::make_unique<PeerProcess>(
                        ckermit(line.b(), peerCheck + ", set file collision overwrite, cd " +
                                              dir.peer() + ", receive"),
                        dir.peer(), "/dev/null", 30);
                    // C-Kermit has to start, work through its settings and open the line itself
                    // before our first packet comes.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                }
                result = runOurs(Role::Send, programSettings(c.ourCheck), line.a(),
                                 dir.ours() + "/f.bin", "");
            } else {
                writeFile(dir.peer() + "/f.bin", data);
                // `result` and `receiver` are shared by reference with this scope, so the join
                // below has to come before any check reads `result`.
                std::thread receiver([&] {
                    result = runOurs(Role::Receive, programSettings(c.ourCheck), line.a(), "",
                                     dir.ours());
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Both the arguments and the stdio device depend on the peer: G-Kermit is given
                // the line as its stdio, while C-Kermit opens it by name and gets /dev/null.
                peer = std::make_unique<PeerProcess>(
                    c.gkermit ? std::vector<std::string>{"gkermit", "-q", "-i", "-P", "-s", "f.bin"}
                              : ckermit(line.b(), peerCheck + ", send /binary f.bin"),
                    dir.peer(), c.gkermit ? line.b() : "/dev/null", 30);
                receiver.join();
            }
            EXPECT_EQ(result.outcome, Outcome::Success) << what << ": " << result.reason;
            // Nothing damages bytes on this line, so an error counted here points to the two ends
            // disagreeing about the check, or to one of them starting too late.
            EXPECT_EQ(result.stats.errors, 0) << what;
            EXPECT_EQ(peer->wait(10000), 0) << what;
            const std::string got =
                readFile((ours == Role::Send ? dir.peer() : dir.ours()) + "/f.bin");
            EXPECT_EQ(digest(got), digest(data)) << what;
        }
    }
}

TEST(KermitPeerSettings, ServerCommandsToOurReceiverEndAtOnceWithAnErrorPacket) {
    // Each entry is pasted into ckermit()'s comma-separated command list, so an entry must not
    // contain a comma itself.
    const char* commands[] = {"get dload.zip", "remote directory", "remote cd /tmp",
                              "remote host ls"};
    for (const char* command : commands) {
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        OurRun result;
        // Our side runs as a plain receiver, not as a server, so it has to recognize these
        // requests in place of the start of a file.
        std::thread receiver(
            [&] { result = runOurs(Role::Receive, programSettings(3), line.a(), "", dir.ours()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The clock starts before the fork, so the time measured includes C-Kermit's own start-up.
        const auto started = std::chrono::steady_clock::now();
        PeerProcess peer(ckermit(line.b(), command), dir.peer(), "/dev/null", 30);
        // Gives -1 if the client has not ended after 10 seconds, which fails the check for 1
        // below.
        const int code = peer.wait(10000);
        const auto took = std::chrono::steady_clock::now() - started;
        receiver.join();
        // ckermit() ends its list with "if fail exit 1, exit 0", so 1 means that the command
        // itself failed and C-Kermit then left normally.
        EXPECT_EQ(code, 1) << command << ": the client should report the refusal";
        // Both sides use a time-out of 2 seconds, so a client that had to wait for one could not
        // finish within this limit.
        EXPECT_LT(took, std::chrono::seconds(2)) << command;
        EXPECT_EQ(result.outcome, Outcome::Failed) << command;
        EXPECT_NE(result.reason.find("server command"), std::string::npos) << result.reason;
    }
}

TEST(KermitPeerSettings, ParityLinesOfSevenDataBitsCarryEveryByteExactly) {
    // One parity in the three spellings needed: `letter` for the relay and G-Kermit's -p option,
    // `ours` for our engine, and `word` for C-Kermit's "set parity" and the failure text.
    struct ParityCase {
        char letter;
        Parity ours;
        const char* word;
    };
    const ParityCase parities[] = {{'e', Parity::Even, "even"},
                                   {'o', Parity::Odd, "odd"},
                                   {'m', Parity::Mark, "mark"},
                                   {'s', Parity::Space, "space"}};
    for (const ParityCase& p : parities) {
        for (const bool gkermit : {false, true}) {
            for (const Role ours : {Role::Send, Role::Receive}) {
                const std::string what = std::string(gkermit ? "G-Kermit" : "C-Kermit") + ", " +
                                         p.word + (ours == Role::Send ? ", we send" : ", we receive");
                Scratch dir;
                // Only the parity is set; the drop and corrupt rates keep their defaults. Four
                // parities, two peers and two directions make 16 transfers.
                RelayOptions seven;
                seven.parity = p.letter;
                RelayedLine line(seven);
                ASSERT_TRUE(line.ok());
                // Every byte value, so the 8th bit has to travel prefixed.
                const std::string data = randomData(30'000, 51);
                Settings s = programSettings(3);
                // Tells our engine that the 8th bit is not available for data. By Kermit's usual
                // prefixing, a byte such as 0xC1 then travels as "&A": the prefix, then 0x41, the
                // same byte without its top bit.
                s.lineParity = p.ours;
                const std::string peerParity = std::string("set parity ") + p.word;
                std::unique_ptr<PeerProcess> peer;
                OurRun result;
                if (ours == Role::Send) {
                    writeFile(dir.ours() + "/f.bin", data);
                    if (gkermit) {
                        // -p takes a single letter, so the char is turned into a string of length
                        // one.
                        peer = std::make_unique<PeerProcess>(
                            std::vector<std::string>{"gkermit", "-q", "-r", "-i", "-w", "-p",
                                                     std::string(1, p.letter)},
                            dir.peer(), line.far(), 30);
                    } else {
                        peer = std::make_unique<PeerProcess>(
                            ckermit(line.far(), peerParity + ", set file collision overwrite, cd " +
                                                    dir.peer() + ", receive"),
                            dir.peer(), "/dev/null", 30);
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    }
                    result = runOurs(Role::Send, s, line.near(), dir.ours() + "/f.bin", "");
                } else {
                    writeFile(dir.peer() + "/f.bin", data);
                    std::thread receiver(
                        [&] { result = runOurs(Role::Receive, s, line.near(), "", dir.ours()); });
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    // Here the one call serves both peers, so each arm of the ?: has to yield a
                    // vector of strings, as ckermit() does.
                    peer = std::make_unique<PeerProcess>(
                        gkermit ? std::vector<std::string>{"gkermit", "-q", "-i", "-P", "-p",
                                                           std::string(1, p.letter), "-s", "f.bin"}
                                : ckermit(line.far(), peerParity + ", send /binary f.bin"),
                        dir.peer(), gkermit ? line.far() : "/dev/null", 30);
                    receiver.join();
                }
                EXPECT_EQ(result.outcome, Outcome::Success) << what << ": " << result.reason;
                EXPECT_EQ(peer->wait(10000), 0) << what;
                const std::string got =
                    readFile((ours == Role::Send ? dir.peer() : dir.ours()) + "/f.bin");
                EXPECT_EQ(digest(got), digest(data)) << what;
                // (The peers' own start-up lines go out without parity.)
                EXPECT_EQ(line.relay().parityErrors(0), 0u) << what << ": our parity";
            }
        }
    }
}
