// The simulated cycler behind the program's own serial library: in-process
// on the in-memory port and virtual clock, and as the nvx-cycler-sim program
// on a pseudo-terminal in real time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/MemoryPort.h"
#include "platform/Serial.h"
#include "platform/VirtualEventLoop.h"
#include "sim/MemoryAttach.h"
#include "sim/Packages.h"

using namespace nvx::sim;
using nvx::platform::MemoryPortBackend;
using nvx::platform::SerialLibrary;
using nvx::platform::VirtualEventLoop;

namespace {

// Checks two things a program run needs from the simulator: a cycler that can be reached through
// SerialLibrary, and a package tree to upgrade it from. The first test joins both sides on one
// VirtualEventLoop, so reply times are exact, and uses drain() to empty the receive queue, whose
// length it takes once before reading. The second writes packages into a temporary directory and
// reads them back from disk.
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
    // The reply is due at 255 ms: the 5 given to attachToMemoryPort plus the 250 of replyDelayMs.
    // At 254 nothing may be waiting, and one more millisecond brings the whole line.
    loop.sleep(254);  // answers come even while the program sleeps
    EXPECT_EQ(serial.ComStatus(3), 0);
    loop.sleep(1);
    EXPECT_EQ(drain(serial, 3), sim.identification() + "\r\n");

    // A closed port loses what the cycler says meanwhile.
    serial.ComPuts(3, "FOLDERS?\r\n");
    // The port closes before any time has passed, so the reply falls due while nobody listens. The
    // second passed below is well beyond 255 ms, and the last check shows that the command itself
    // did arrive.
    serial.ComClose(3);
    loop.advance(1000);
    ASSERT_EQ(serial.ComOpen("com", 3, 9600, 8, 1, 1, 16384, 16384), 3);
    EXPECT_EQ(serial.ComStatus(3), 0);
    EXPECT_EQ(sim.lines().back(), "FOLDERS?");
}

TEST(SamplePackages, WriteTheDownloadLayoutWithValidImages) {
    const std::string root = ::testing::TempDir() + "nvx-packages";
    // A tree left by an earlier run could satisfy the file checks below, so the test starts from
    // nothing.
    std::filesystem::remove_all(root);
    PackageOptions opt;
    opt.records = kMaxImageRecords;
    opt.bivexFrontEnd = "1.06";
    const auto files = writePackages(root, opt);
    // Version files, the images with a SHA256SUMS per model, the archives.
    EXPECT_EQ(files.size(), 3u + 9 + 18 + 2 + 12);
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
    // FRONTEND fills columns 0 to 7 and the version follows without a space. The prefix test must
    // come first, since substr(8, 4) throws on a line shorter than eight characters.
    while (std::getline(bivex, line))
        if (line.rfind("FRONTEND", 0) == 0 && line.substr(8, 4) == "1.06") frontEnd106 = true;
    EXPECT_TRUE(frontEnd106);

    // One record over the limit must be refused, not cut off.
    opt.records = kMaxImageRecords + 1;
    EXPECT_THROW(writePackages(root, opt), std::runtime_error);
}
