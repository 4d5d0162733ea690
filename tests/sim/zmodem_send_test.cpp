// The simulated cycler sending a file by ZMODEM on request, against our own
// ZMODEM receiver on the harness's clock: the file arrives whole and the
// cycler answers commands again afterwards.
#include <gtest/gtest.h>

#include "SimHarness.h"
#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/zmodem/Engine.h"
#include "support/TestSystem.h"
#include "transfer/WirePair.h"

using namespace nvx::sim;
using nvx::sim::test::SimHarness;
using nvx::test::TempDir;
namespace transfer = nvx::platform::transfer;
namespace zmodem = nvx::platform::transfer::zmodem;

namespace {

// Lets the simulated cycler send a file from a temporary folder to the program's own ZMODEM
// receiver, with the test carrying the bytes between them by hand. ZSEND opens a session, and
// commands are answered again once it has ended, whether by success or by a cancel. A path that is
// empty or cannot be read opens no session.
SimOptions withFile(const std::string& path) {
    SimOptions o;
    o.model = Model::Helion;
    o.zmodemFile = path;
    return o;
}

}  // namespace

TEST(CyclerZmodemSend, FileArrivesWholeThenCommandsAreAnsweredAgain) {
    TempDir dir;
    const std::string data = nvx::test::randomData(150'000, 5);
    nvx::test::writeFile(dir.file("log.bin"), data);
    SimHarness h(withFile(dir.file("log.bin")));
    transfer::FolderSink sink(dir.file("in"));
    zmodem::Engine rx(zmodem::Role::Receive, {});
    rx.setSink(&sink);

    // The line ends after ZSEND may come in the same write as the command.
    h.send("ZSEND", "\r\n");
    // This output already holds the start of the session, so it is kept and given to the receiver
    // once that has started; dropping it would lose the cycler's first header.
    const std::string first = h.take();
    ASSERT_EQ(first.substr(0, 8),
              "rz\r**\x18"
              "B0");
    EXPECT_TRUE(h.sim.zmodemSending());

    rx.start(h.now());
    rx.receive(first, h.now());
    // Each pass carries bytes to the cycler and then back. The clock moves on by 10 ms when both
    // sides are silent, so a timeout is not used up while data flows, and a stalled transfer ends
    // when the clock reaches 600,000 ms.
    while (!rx.finished() && h.now() < 600'000) {
        const std::string toSim = rx.takeOutput();
        if (!toSim.empty()) {
            rx.written(h.now());
            h.sim.receive(toSim);
        }
        const std::string toRx = h.take();
        if (!toRx.empty()) {
            rx.receive(toRx, h.now());
            continue;
        }
        if (toSim.empty()) {
            h.advance(10);
            rx.tick(h.now());
        }
    }
    // The receiver can finish inside receive, which ends the loop before its last output is
    // fetched. Those closing bytes are delivered here, and the cycler gets a second to end its
    // side.
    h.sim.receive(rx.takeOutput());
    h.advance(1000);
    ASSERT_EQ(rx.outcome(), transfer::Outcome::Success) << rx.failureReason();
    EXPECT_EQ(nvx::test::readFile(dir.file("in/log.bin")), data);
    EXPECT_EQ(h.sim.zmodemSends(), 1);
    EXPECT_TRUE(h.sim.lastZmodemSendComplete());

    // Discards what the session left over, so that the lines read below are the reply alone.
    h.take();
    h.send("*IDN?", "\r");
    EXPECT_EQ(h.takeLines(), std::vector<std::string>{h.sim.identification()});
    EXPECT_FALSE(h.sim.zmodemSending());
}

TEST(CyclerZmodemSend, WithoutAReadableFileZsendIsRefused) {
    TempDir dir;
    // With no file set ZSEND is not a command at all; with a path that cannot be read it is known
    // but fails.
    const struct {
        std::string file, reply;
    } cases[] = {
        {"", "?Unknown command"},
        {dir.file("missing.bin"), "E10 cannot read the file to send"},
    };
    for (const auto& c : cases) {
        SimHarness h(withFile(c.file));
        h.send("ZSEND", "\r");
        EXPECT_EQ(h.takeLines(), std::vector<std::string>{c.reply});
        EXPECT_FALSE(h.sim.zmodemSending());
    }
}

TEST(CyclerZmodemSend, AReceiverThatCancelsGetsTheCyclerBackToCommands) {
    TempDir dir;
    nvx::test::writeFile(dir.file("log.bin"), nvx::test::randomData(50'000, 6));
    SimHarness h(withFile(dir.file("log.bin")));
    h.send("ZSEND", "\r");
    ASSERT_TRUE(h.sim.zmodemSending());
    h.take();
    h.sim.receive(zmodem::cancelSequence());
    h.advance(100);
    EXPECT_FALSE(h.sim.zmodemSending());
    // A cancelled session has ended but must not pass for a complete one.
    EXPECT_FALSE(h.sim.lastZmodemSendComplete());
    h.take();
    h.send("*IDN?", "\r");
    EXPECT_EQ(h.takeLines(), std::vector<std::string>{h.sim.identification()});
}
