// A pseudo-terminal whose other side closes under a running transfer (a
// cable or an adapter pulled): every engine ends at once with "line lost",
// none spins, and a capture keeps what arrived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kermit_peers.h"
#include "platform/transfer/Protocols.h"
#include "platform/transfer/Runner.h"

using namespace nvx::test;
namespace tr = nvx::platform::transfer;

namespace {

// User and system time of the whole process, all threads included, in seconds: 1 s and 250000 us
// give 1.25. Only the difference between two calls is of use.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST(TransferLineLost, EveryEngineEndsAtOnceWhenThePtyCloses) {
    struct Case {
        tr::Protocol protocol;
        bool send;
    };
    const Case cases[] = {
        {tr::Protocol::Xmodem, true},   {tr::Protocol::XmodemCrc, false},
        {tr::Protocol::Xmodem1k, true}, {tr::Protocol::Ymodem, true},
        {tr::Protocol::Ymodem, false},  {tr::Protocol::Zmodem, true},
        {tr::Protocol::Zmodem, false},  {tr::Protocol::Kermit, true},
        {tr::Protocol::Kermit, false},  {tr::Protocol::Ascii, true},
        {tr::Protocol::Ascii, false},
    };
    Scratch s;
    // Far more than a pseudo-terminal buffers. Nobody reads the master, so even a sender that
    // waits for no answer is still busy when the line closes.
    writeFile(s.ours() + "/f.bin", randomData(300'000, 4));
    for (const auto& c : cases) {
        SCOPED_TRACE(tr::protocolName(c.protocol) + (c.send ? " send" : " receive"));
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // A new pseudo-terminal echoes, gathers lines and translates CR and LF. Raw mode turns
        // that off, so the capture can be compared byte for byte.
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        // With O_NONBLOCK a read without data or a write to a full buffer returns at once instead
        // of holding the thread in the kernel.
        fcntl(slave, F_SETFL, O_NONBLOCK);
        tr::TransferOptions o;
        o.receiveName = "capture.txt";
        tr::PreparedTransfer p = c.send ? tr::prepareSend(c.protocol, {s.ours() + "/f.bin"}, o)
                                        : tr::prepareReceive(c.protocol, s.peer(), o);
        ASSERT_TRUE(p.engine) << p.error;
        // Some text for the capture, then the far side goes away while the
        // engine waits for an answer.
        (void)!write(master, "T=95.0\r\n", 8);
        // From here to the joins there must be no ASSERT: it would return from the test and
        // destroy a joinable thread, which ends the whole program.
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            close(master);
        });
        std::atomic<bool> quit{false};
        // Raises the quit flag after 100 x 50 ms = 5 s, so an engine that misses the closed line
        // is told to stop. It leaves early once the flag is set.
        std::thread watchdog([&] {
            for (int i = 0; i < 100 && !quit; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            quit = true;
        });
        tr::FdChannel channel(slave);
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        const tr::Outcome outcome = tr::runTransfer(*p.engine, channel, nullptr, {}, &quit);
        const auto took = std::chrono::steady_clock::now() - t0;
        // exchange does two jobs: the old value tells whether the watchdog had to step in, and the
        // new one lets the watchdog finish within about 50 ms.
        const bool endedByItself = !quit.exchange(true);
        closer.join();
        watchdog.join();
        // The descriptor is closed only after runTransfer has returned, because the channel works
        // on it until then.
        close(slave);
        EXPECT_TRUE(endedByItself) << "still running 5 s after the line went";
        EXPECT_LT(took, std::chrono::seconds(2));
        // This catches what the time limit alone would miss: an engine that spins for one second
        // ends within 2 s but burns more than 0.5 s of processor time.
        EXPECT_LT(cpuSeconds() - cpu0, 0.5) << "spun while the line was gone";
        EXPECT_EQ(outcome, tr::Outcome::Failed);
        // Only the first nine characters are compared, since more may follow, such as the file
        // name looked for below.
        EXPECT_EQ(p.engine->failureReason().substr(0, 9), "line lost");
        if (c.protocol == tr::Protocol::Ascii && !c.send) {
            EXPECT_EQ(readFile(s.peer() + "/capture.txt"), "T=95.0\r\n")
                << "what arrived is kept under its name";
            EXPECT_NE(p.engine->failureReason().find("capture.txt"), std::string::npos);
        }
    }
}

// The command-line capture says so and exits non-zero, keeping the text.
TEST(TransferLineLost, ACaptureThatLostItsLineExitsNonZero) {
    Scratch s;
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Only the slave's name is needed. With our descriptor closed, the tool's own is the one left
    // on that side.
    close(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC);  // the tool must not hold our end open
    PeerProcess tool({std::string(NVX_BINARY_DIR) + "/nvx-transfer", "receive", "--protocol",
                      "ascii", "--device", name, "--dir", s.ours(), "log.txt"},
                     s.dir, "/dev/null", 20);
    // Gives the tool time to start and open the device before any text is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    (void)!write(master, "line one\r\n", 10);
    // Lets the tool read the line before the hang-up, so that the test is about keeping text that
    // has already arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(master);
    EXPECT_EQ(tool.wait(10'000), 1);
    EXPECT_EQ(readFile(s.ours() + "/log.txt"), "line one\r\n");
    EXPECT_NE(readFile(s.dir + "/peer.log").find("line lost"), std::string::npos)
        << readFile(s.dir + "/peer.log");
}
