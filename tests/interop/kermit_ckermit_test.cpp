// Our Kermit engine against C-Kermit on a pseudo-terminal pair, each way:
// default settings, long packets with a window, text mode, and cancelling.
#include <gtest/gtest.h>

#include "kermit_peers.h"

using namespace nvx::test;

namespace {

// One row configures both ends of a transfer: the numbers go to our engine through settingsFor,
// and peerSettings is put in front of C-Kermit's own receive or send command. A change to
// blockCheck or longLength therefore needs the matching change in the peer's text.
struct Case {
    const char* what;
    size_t size;
    int window, longLength, blockCheck;
    const char* peerSettings;  // C-Kermit commands before the transfer
};

// Both directions run every row. In the last one our window of 8 meets C-Kermit's 30, and Kermit
// peers settle on the smaller, so 8 is what gets exercised.
const Case kCases[] = {
    {"1 MB, defaults", 1'000'000, 1, 0, 1, "set block-check 1"},
    {"empty file", 0, 1, 0, 1, "set block-check 1"},
    // Standard packets with block check 3: C-Kermit's packets come one
    // character longer than the standard allows.
    {"block check 3", 300'000, 1, 0, 3, "set block-check 3, set receive packet-length 94"},
    {"long packets, window 8, check 3", 1'000'000, 8, 4000, 3,
     "set block-check 3, set window 30, set receive packet-length 4000"},
};

// Fields not set here keep the engine's defaults, so a row varies only window, packet length and
// block check.
Settings settingsFor(const Case& c) {
    Settings s;
    s.window = c.window;
    s.longLength = c.longLength;
    s.blockCheck = c.blockCheck;
    s.timeoutMs = 2000;
    return s;
}

}  // namespace

// C-Kermit is started first as a separate process, then our sender runs in the test's own thread
// until it ends. Success needs three things: our outcome, the peer's exit code 0, and equal
// digests of the sent and the stored file.
TEST(KermitWithCKermit, WeSendAndCKermitReceivesExactly) {
    for (const Case& c : kCases) {
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        const std::string data = randomData(c.size, 21);
        writeFile(dir.ours() + "/dload.zip", data);
        PeerProcess peer(
            ckermit(line.b(), std::string(c.peerSettings) + ", set file collision overwrite, cd " +
                                  dir.peer() + ", receive"),
            dir.peer(), "/dev/null");
        // Gives C-Kermit time to open the line and begin receiving before our first packet goes
        // out.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const OurRun ours =
            runOurs(Role::Send, settingsFor(c), line.a(), dir.ours() + "/dload.zip", "");
        EXPECT_EQ(ours.outcome, Outcome::Success) << c.what << ": " << ours.reason;
        EXPECT_EQ(peer.wait(10000), 0) << c.what;
        EXPECT_EQ(digest(readFile(dir.peer() + "/dload.zip")), digest(data)) << c.what;
    }
}

// The receiver gets its own thread because runOurs returns only when the transfer is over, and
// C-Kermit has to be started meanwhile. With our side launched first, no pause is needed. The
// outcome is read only after the join, since the thread writes it.
TEST(KermitWithCKermit, CKermitSendsAndWeReceiveExactly) {
    for (const Case& c : kCases) {
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        const std::string data = randomData(c.size, 22);
        writeFile(dir.peer() + "/dload2.zip", data);
        OurRun ours;
        std::thread receiver(
            [&] { ours = runOurs(Role::Receive, settingsFor(c), line.a(), "", dir.ours()); });
        PeerProcess peer(
            ckermit(line.b(), std::string(c.peerSettings) + ", send /binary dload2.zip"),
            dir.peer(), "/dev/null");
        receiver.join();
        EXPECT_EQ(ours.outcome, Outcome::Success) << c.what << ": " << ours.reason;
        EXPECT_EQ(peer.wait(10000), 0) << c.what;
        EXPECT_EQ(digest(readFile(dir.ours() + "/dload2.zip")), digest(data)) << c.what;
        // As the receiver we learn the size only from what the sender announces, so this checks
        // that the announced length was taken over, including 0 for the empty file.
        EXPECT_EQ(ours.stats.total, static_cast<int64_t>(c.size))
            << c.what << " (length attribute)";
    }
}

// Each direction is tested against a peer that does the opposite half of the conversion or none at
// all, so an error of ours can't be cancelled out by the same error on the other side.
TEST(KermitTextMode, LineEndsAreConvertedOnTheWayAndBack) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the release notes\n";
    Settings textMode;
    textMode.image = false;
    textMode.timeoutMs = 2000;
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);

    {  // Our text sender puts CR LF on the wire: C-Kermit told to ignore the
       // file type and store binary keeps it as it came.
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        writeFile(dir.ours() + "/notes.txt", text);
        PeerProcess peer(
            ckermit(line.b(),
                    "set transfer mode manual, set file type binary, set attributes type off, cd " +
                        dir.peer() + ", receive"),
            dir.peer(), "/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(runOurs(Role::Send, textMode, line.a(), dir.ours() + "/notes.txt", "").outcome,
                  Outcome::Success);
        EXPECT_EQ(peer.wait(10000), 0);
        // Compared with the CR LF form, not the original text: the peer stores the bytes
        // unconverted, so the file shows what we sent.
        EXPECT_EQ(digest(readFile(dir.peer() + "/notes.txt")), digest(crlf));
    }
    {  // C-Kermit sends text with CR LF on the wire; we store local line ends.
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        writeFile(dir.peer() + "/notes.txt", text);
        OurRun ours;
        std::thread receiver(
            [&] { ours = runOurs(Role::Receive, textMode, line.a(), "", dir.ours()); });
        PeerProcess peer(ckermit(line.b(), "send /text notes.txt"), dir.peer(), "/dev/null");
        receiver.join();
        EXPECT_EQ(ours.outcome, Outcome::Success) << ours.reason;
        EXPECT_EQ(peer.wait(10000), 0);
        EXPECT_EQ(digest(readFile(dir.ours() + "/notes.txt")), digest(text));
    }
}

// Our side gives up by itself once its predicate sees more than 200,000 of the 3,000,000 bytes,
// which leaves most of the file still to go. The peer must then end soon and with a failure code.
TEST(KermitCancel, CancellingMidTransferStopsBothSidesWithinSeconds) {
    struct Peer {
        const char* what;
        Role ourRole;
    };
    for (const Peer& p :
         {Peer{"C-Kermit receiving", Role::Send}, Peer{"C-Kermit sending", Role::Receive},
          Peer{"G-Kermit receiving", Role::Send}}) {
        Scratch dir;
        PtyPair line;
        ASSERT_TRUE(line.ok());
        const std::string data = randomData(3'000'000, 31);
        const std::string file = (p.ourRole == Role::Send ? dir.ours() : dir.peer()) + "/big.bin";
        writeFile(file, data);
        // The label also selects the program: a row whose text starts with "G-" runs G-Kermit, so
        // rewording it changes the test.
        const bool gkermit = std::string(p.what).rfind("G-", 0) == 0;
        std::unique_ptr<PeerProcess> peer;
        if (gkermit) {
            // G-Kermit is handed the line as the last argument, where the C-Kermit peers get
            // /dev/null and are told the line through ckermit().
            peer = std::make_unique<PeerProcess>(
                std::vector<std::string>{"gkermit", "-q", "-r", "-i"}, dir.peer(), line.b());
        } else if (p.ourRole == Role::Send) {
            peer = std::make_unique<PeerProcess>(
                ckermit(line.b(), "cd " + dir.peer() + ", receive"), dir.peer(), "/dev/null");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        OurRun ours;
        Settings s;
        s.timeoutMs = 2000;
        std::thread us([&] {
            ours = runOurs(p.ourRole, s, line.a(), p.ourRole == Role::Send ? file : "", dir.ours(),
                           [](const Stats& st) { return st.bytes > 200'000; });
        });
        // Still null only when C-Kermit is the sender: it starts after our receiver thread, while
        // the receiving peers had to be up before our sender.
        if (!peer) {
            peer = std::make_unique<PeerProcess>(ckermit(line.b(), "send /binary big.bin"),
                                                 dir.peer(), "/dev/null");
        }
        us.join();
        // Taken once our side has ended, so the limit below measures only how long the peer takes
        // to notice.
        const auto cancelled = std::chrono::steady_clock::now();
        EXPECT_EQ(ours.outcome, Outcome::Aborted) << p.what;
        const int code = peer->wait(5000);
        // A result of -1 means the wait ran out, so it is told apart from an exit with an error,
        // which is what is wanted here.
        EXPECT_NE(code, -1) << p.what << ": the peer is still running";
        EXPECT_NE(code, 0) << p.what << ": the peer reports success";
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5)) << p.what;
        // A cancelled receive must not leave a partial file under the real name, where it could
        // pass for a complete one.
        if (p.ourRole == Role::Receive) {
            EXPECT_FALSE(fs::exists(dir.ours() + "/big.bin")) << p.what;
        }
    }
}
