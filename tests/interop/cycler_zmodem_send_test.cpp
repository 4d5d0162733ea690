// nvx-cycler-sim sending a file by ZMODEM on request to lrzsz's rz: the
// receiver is attached to the simulator's pseudo-terminal through socat,
// types "ZSEND" and then receives.
#include <gtest/gtest.h>

#include "kermit_peers.h"
#include "support/SimProcess.h"

using namespace nvx::test;

TEST(CyclerZmodemSend, RzReceivesTheFileBitExact) {
    Scratch s;
    const std::string data = randomData(60'000, 31);
    writeFile(s.ours() + "/report.bin", data);
    SimProcess sim({"--model", "helion", "--zmodem-file", s.ours() + "/report.bin"});
    ASSERT_FALSE(sim.device().empty());
    PeerProcess peer(
        {"socat", "FILE:" + sim.device() + ",raw,echo=0",
         "SYSTEM:cd " + s.peer() + " && printf 'ZSEND\\r' && exec timeout 30 rz -b -y"},
        s.dir, "/dev/null", 40);
    EXPECT_EQ(peer.wait(45000), 0);
    EXPECT_EQ(digest(readFile(s.peer() + "/report.bin")), digest(data));
}
