// The simulated cycler behind the program's own serial library: in-process
// on the in-memory port and virtual clock, and as the nvx-cycler-sim program
// on a pseudo-terminal in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimProcess.h"
#include "platform/MemoryPort.h"
#include "platform/Serial.h"
#include "platform/VirtualEventLoop.h"
#include "sim/MemoryAttach.h"
#include "sim/Packages.h"
#include "support/PtyPair.h"

using namespace nvx::sim;
using nvx::platform::MemoryPortBackend;
using nvx::platform::SerialLibrary;
using nvx::platform::VirtualEventLoop;

namespace {

std::string drain(SerialLibrary& serial, int port) {
    std::string out;
    for (int n = serial.ComStatus(port); n > 0; --n) out += static_cast<char>(serial.ComGetc(port));
    return out;
}

}  // namespace

TEST(InProcessCycler, AnswersThroughTheSerialLibraryOnVirtualTime) {
    VirtualEventLoop loop;
    MemoryPortBackend ports;
    SerialLibrary serial(ports, loop);
    SimOptions opt;
    opt.faults.replyDelayMs = 250;
    CyclerSim sim(opt, virtualClock(loop));
    attachToMemoryPort(sim, ports, 3, loop, 5);
    ASSERT_EQ(serial.ComOpen("com", 3, 9600, 8, 1, 1, 16384, 16384), 3);

    ASSERT_EQ(serial.ComPuts(3, "*IDN?\r\n"), 1);
    EXPECT_TRUE(sim.lines().empty()) << "the cycler reads after the write returns";
    loop.sleep(254);  // answers come even while the program sleeps
    EXPECT_EQ(serial.ComStatus(3), 0);
    loop.sleep(1);
    EXPECT_EQ(drain(serial, 3), sim.identification() + "\r\n");

    // A closed port loses what the cycler says meanwhile.
    serial.ComPuts(3, "FOLDERS?\r\n");
    serial.ComClose(3);
    loop.advance(1000);
    ASSERT_EQ(serial.ComOpen("com", 3, 9600, 8, 1, 1, 16384, 16384), 3);
    EXPECT_EQ(serial.ComStatus(3), 0);
    EXPECT_EQ(sim.lines().back(), "FOLDERS?");
}

// The program on a pseudo-terminal: identification, a stored program and
// the state file written on SIGTERM and read back by the next run.
TEST(SimulatorProgram, ServesAPseudoTerminalAndKeepsItsState) {
    const std::string dir = ::testing::TempDir() + "nvx-sim-program";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string state = dir + "/state.txt";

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
    EXPECT_EQ(first.rfind("Norvane,AXR-628/M2,Q-55,", 0), 0u) << first;
    EXPECT_NE(first.find(",\"KEEP\"\r\n"), std::string::npos) << first;

    std::ifstream in(state);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("program \"P9\" STEP 1;"), std::string::npos) << text.str();

    const std::string second = run({"PROGRAMS? \"KEEP\"", "PROGRAM? \"P9\""});
    EXPECT_EQ(second, "1,\"P9\"\r\nSTEP 1;\r\n");
}

TEST(SamplePackages, WriteTheDownloadLayoutWithValidImages) {
    const std::string root = ::testing::TempDir() + "nvx-packages";
    std::filesystem::remove_all(root);
    PackageOptions opt;
    opt.records = kMaxImageRecords;
    opt.bivexFrontEnd = "1.06";
    const auto files = writePackages(root, opt);
    EXPECT_EQ(files.size(), 3u + 9 + 18 + 12);
    const auto dload = std::filesystem::path(root) / "dload";
    for (Model m : {Model::Helion, Model::Quorva}) {
        for (const auto& image : imageSequence(m)) {
            const auto path =
                dload / "nvupgrade" / (m == Model::Helion ? "nv-helion" : "nv-quorva") / image.file;
            std::ifstream in(path, std::ios::binary);
            ASSERT_TRUE(in) << path;
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 2001)
                << "fills the program's record table exactly";
            ASSERT_TRUE(flashOfImage(s)) << path;
        }
    }
    for (const char* kind : {"fe", "firm"})
        for (const char* a :
             {"dload.zip", "dload2.zip", "dload3.zip", "dload4.zip", "dload5.zip", "dload6.zip"})
            EXPECT_TRUE(std::filesystem::is_regular_file(dload / kind / a)) << kind << "/" << a;
    std::ifstream bivex(dload / "bivex.txt");
    std::string line;
    bool frontEnd106 = false;
    while (std::getline(bivex, line))
        if (line.rfind("FRONTEND", 0) == 0 && line.substr(8, 4) == "1.06") frontEnd106 = true;
    EXPECT_TRUE(frontEnd106);

    opt.records = kMaxImageRecords + 1;
    EXPECT_THROW(writePackages(root, opt), std::runtime_error);
}
