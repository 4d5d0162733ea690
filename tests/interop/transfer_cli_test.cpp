// nvx-transfer against lrzsz: a complete transfer exits 0 and lands bit-exact,
// a transfer nobody answers exits non-zero. Plain text between two of our
// own: a capture ends complete when it is interrupted.
#include <gtest/gtest.h>

#include "kermit_peers.h"

using namespace nvx::test;

namespace {

// The path is built from NVX_BINARY_DIR, so the test runs the tool from that directory rather than
// one found through PATH.
const std::string kTool = std::string(NVX_BINARY_DIR) + "/nvx-transfer";

// Puts the tool's path in front of the arguments, gives it /dev/null as input and waits up to
// 65000 ms. The result is what the tests compare with the expected exit code.
int runTool(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> all = {kTool};
    all.insert(all.end(), args.begin(), args.end());
    PeerProcess p(all, cwd, "/dev/null", 60);
    return p.wait(65000);
}

}  // namespace

TEST(TransferCli, CompleteTransfersExitZeroBothWays) {
    // The peer is a command line run in the peer's folder. The flag is seen from our side: with
    // weSend true the peer is a receiver such as rb or rz.
    struct Case {
        std::string protocol, peer;
        bool weSend;
    };
    const std::vector<Case> cases = {
        {"ymodem", "rb -b -y", true},
        {"zmodem", "rz -b -y", true},
        {"ymodem", "sb -k -b f.bin", false},
        {"zmodem", "sz -b f.bin", false},
        // Every control character escaped: a hex ZSINIT with its data.
        {"zmodem", "sz -e -b f.bin", false},
        {"zmodem", "rz -e -b -y", true},
    };
    // The seed grows with each case, so every transfer carries different data, and it starts from
    // a fixed value so that a failure can be repeated.
    unsigned seed = 21;
    for (const Case& c : cases) {
        Scratch s;
        const std::string data = randomData(100'000, seed++);
        writeFile((c.weSend ? s.ours() : s.peer()) + "/f.bin", data);
        const std::string device = s.dir + "/PEER";
        // socat makes the pseudo-terminal and joins it to the peer's input and output. Raw mode
        // without echo matters because a terminal would otherwise change control bytes or send
        // ours back to us.
        PeerProcess peer({"socat", "pty,raw,echo=0,link=" + device,
                          "SYSTEM:cd " + s.peer() + " && exec timeout 60 " + c.peer},
                         s.dir, "/dev/null", 70);
        // The link exists only once socat has made its terminal, so the tool must not start
        // earlier. The wait is at most 250 x 20 ms = 5 s.
        for (int i = 0; i < 250 && !fs::exists(device); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int code = c.weSend ? runTool({"send", "--protocol", c.protocol, "--device", device,
                                             s.ours() + "/f.bin"},
                                            s.dir)
                                  : runTool({"receive", "--protocol", c.protocol, "--device",
                                             device, "--dir", s.ours()},
                                            s.dir);
        EXPECT_EQ(code, 0) << c.protocol << " " << c.peer;
        EXPECT_EQ(digest(readFile((c.weSend ? s.peer() : s.ours()) + "/f.bin")), digest(data))
            << c.protocol << " " << c.peer;
    }
}

TEST(TransferCli, NobodyAnsweringExitsNonZeroAndLeavesNoFile) {
    Scratch s;
    PtyPair pair;
    ASSERT_TRUE(pair.ok());
    // Only the name of one end is used and nothing opens the other, so the receiver meets silence.
    const int code = runTool({"receive", "--protocol", "xmodem-crc", "--device", pair.a(),
                              "--timeout", "1", "--dir", s.ours(), "got.bin"},
                             s.dir);
    EXPECT_EQ(code, 1);
    // A leftover hidden part file would fail this too, since is_empty counts every entry.
    EXPECT_TRUE(fs::is_empty(s.ours()));
}

TEST(TransferCli, AsciiCaptureEndsCompleteOnInterrupt) {
    Scratch s;
    PtyPair pair;
    ASSERT_TRUE(pair.ok());
    // One line ends in LF, one in CR LF and the last in nothing. With the line end set to cr, all
    // three must arrive ending in a single CR.
    writeFile(s.dir + "/t.txt", "one\ntwo\r\nthree");
    PeerProcess capture({kTool, "receive", "--protocol", "ascii", "--device", pair.a(), "--dir",
                         s.ours(), "cap.txt"},
                        s.dir, "/dev/null", 30);
    // The part file is the sign that the capture has begun. Sending before it appears could lose
    // the first text.
    const std::string part = s.ours() + "/.cap.txt.part";
    for (int i = 0; i < 250 && !fs::exists(part); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(part));
    EXPECT_EQ(runTool({"send", "--protocol", "ascii", "--device", pair.b(), "--line-end", "cr",
                       "--line-delay", "20", s.dir + "/t.txt"},
                      s.dir),
              0);
    // The sender's exit says only that it is finished, so the capture gets time to read the last
    // bytes before it is interrupted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture.signal(SIGINT);
    EXPECT_EQ(capture.wait(10000), 0);
    EXPECT_EQ(readFile(s.ours() + "/cap.txt"), "one\rtwo\rthree\r");
}
