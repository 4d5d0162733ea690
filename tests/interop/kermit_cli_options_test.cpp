// nvx-transfer takes the program's Kermit options from nvx.ini, says which
// with --verbose, and a file sent with them arrives whole at G-Kermit.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kermit_peers.h"

using namespace nvx::test;

// Runs the real nvx-transfer program against G-Kermit, with a configuration folder of the test's
// own. The transfer must arrive whole, and the tool's output must name both the file and the
// setting it used.
TEST(KermitCliOptions, LightPrefixingFromNvxIniReachesTheTransfer) {
    Scratch dir;
    PtyPair line;
    ASSERT_TRUE(line.ok());
    fs::create_directories(dir.dir + "/config");
    writeFile(dir.dir + "/config/nvx.ini", "[Kermit]\nLightPrefixing=1\n");
    const std::string data = randomData(60'000, 17);
    writeFile(dir.ours() + "/image.bin", data);
    PeerProcess peer({"gkermit", "-q", "-r", "-i"}, dir.peer(), line.b(), 30);
    // Set before the tool starts, because a child process copies the environment at launch, and
    // removed right after so that later tests don't inherit it.
    setenv("NVX_CONFIG_DIR", (dir.dir + "/config").c_str(), 1);
    PeerProcess tool({std::string(NVX_BINARY_DIR) + "/nvx-transfer", "send", "--protocol", "kermit",
                      "--device", line.a(), "--verbose", dir.ours() + "/image.bin"},
                     dir.dir, "/dev/null", 30);
    unsetenv("NVX_CONFIG_DIR");
    EXPECT_EQ(tool.wait(35'000), 0);
    EXPECT_EQ(peer.wait(10'000), 0);
    EXPECT_EQ(digest(readFile(dir.peer() + "/image.bin")), digest(data));
    // The tool runs in dir.dir and G-Kermit in dir.peer(), which keeps their logs apart.
    const std::string said = readFile(dir.dir + "/peer.log");
    EXPECT_NE(said.find(dir.dir + "/config/nvx.ini"), std::string::npos) << said;
    EXPECT_NE(said.find("[Kermit] LightPrefixing=1"), std::string::npos) << said;
}
