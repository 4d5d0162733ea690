// The simulator program on a pseudo-terminal, and fed by C-Kermit in its
// Bivex receive mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Sha256.h"
#include "sim/Packages.h"
#include "sim/SimProcess.h"
#include "support/PtyPair.h"

namespace {

using nvx::sim::sampleArchive;

// The program on a pseudo-terminal: identification, a stored program and
// the state file written on SIGTERM and read back by the next run.
TEST(SimulatorProgram, ServesAPseudoTerminalAndKeepsItsState) {
    const std::string dir = ::testing::TempDir() + "nvx-sim-program";
    // The folder name is fixed, so a state file from an earlier run would otherwise be loaded and
    // change the replies.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string state = dir + "/state.txt";

    // Each call starts a new simulator on the same state file, sends the lines one by one, gathers
    // whatever is read back after each, and stops the program. Only the file links one call to the
    // next.
    auto run = [&](const std::vector<std::string>& lines) {
        nvx::sim::test::SimProcess sim({"--model", "quorva", "--state", state, "--serial", "Q-55"});
        std::string replies;
        const int fd = nvx::test::openRaw(sim.path());
        EXPECT_GE(fd, 0) << sim.path();
        for (const auto& l : lines) {
            const std::string bytes = l + "\r\n";
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            replies += nvx::test::readFor(fd, 300);
        }
        close(fd);
        EXPECT_EQ(sim.stop(), 0);
        return replies;
    };

    const std::string first = run({"*IDN?", "FOLDER \"KEEP\"", "PROGRAM \"P9\"", "STEP 1;",
                                   "BURN \"P9\",\"KEEP\"", "FOLDERS?"});
    // rfind with position 0 matches only at the very start, so nothing may come before the
    // identification.
    EXPECT_EQ(first.rfind("NORVANE,AXR-628/M2,Q-55,", 0), 0u) << first;
    EXPECT_NE(first.find(",\"KEEP\"\r\n"), std::string::npos) << first;

    std::ifstream in(state);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("program \"P9\" STEP 1;"), std::string::npos) << text.str();

    const std::string second = run({"PROGRAMS? \"KEEP\"", "PROGRAM? \"P9\""});
    // The exact comparison also proves that the stored program survived the restart: a count of 1
    // and its name, then its single step.
    EXPECT_EQ(second, "1,\"P9\"\r\nSTEP 1;\r\n");
}

std::string sha256(const std::string& data) {
    nvx::platform::Sha256 h;
    h.update(data);
    return h.hexDigest();
}

// The simulator program in receive mode, fed by C-Kermit over its
// pseudo-terminal: the file is recorded in the state file by its hash.
TEST(BivexKermit, TheProgramTakesAFileFromCKermit) {
    if (access("/usr/bin/kermit", X_OK) != 0) GTEST_SKIP() << "C-Kermit is not installed";
    const std::string dir = ::testing::TempDir() + "nvx-sim-bivex";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string data = sampleArchive("fe-dload.bin", 150000, 4);
    { std::ofstream(dir + "/dload.zip", std::ios::binary) << data; }
    nvx::sim::test::SimProcess sim({"--model", "bivex", "--state", dir + "/state.txt"});
    ASSERT_FALSE(sim.path().empty());
    // The closing "if fail exit 1, exit 0" turns the result of the transfer into Kermit's exit
    // status, and timeout gives a nonzero status of its own if the transfer hangs. Either way
    // std::system returns something other than 0.
    const std::string cmd =
        "cd " + dir + " && timeout 60 kermit -Y -B -H -C \"set modem type none, set line " +
        sim.path() +
        ", set speed 115200, set carrier-watch off, set flow none, set delay 0, set block-check 3, "
        "set window 30, send /binary dload.zip, if fail exit 1, exit 0\" </dev/null >/dev/null "
        "2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The state file is read only after the simulator has ended, since it is written on the way
    // out.
    EXPECT_EQ(sim.stop(), 0);
    std::ifstream in(dir + "/state.txt");
    std::stringstream state;
    state << in.rdbuf();
    // Only the leading digits of the size are matched, so 150000 and 150210 would both pass; the
    // hash below pins down the exact content.
    EXPECT_NE(state.str().find("\" bytes 150"), std::string::npos) << state.str();
    EXPECT_NE(state.str().find("sha256 " + sha256(data)), std::string::npos) << state.str();
}

}  // namespace
