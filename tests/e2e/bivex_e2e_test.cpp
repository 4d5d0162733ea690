// The Bivex road end to end in real time: start-up, Continue for the
// Bivex, the wizard and a Kermit send with our engine to the simulated
// Bivex on a pseudo-terminal, which keeps what it received. The program
// ends with "Transfer Was Successful!" and the archive arrives unchanged.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/System.h"
#include "platform/TermiosPort.h"
#include "platform/ThreadKermitLibrary.h"
#include "sim/Packages.h"
#include "support/RealTimeLoop.h"
#include "support/SimProcess.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

// The file in `dir` whose name is `name` in any case, or empty.
std::string findNoCase(const std::string& dir, std::string name) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (lower(e.path().filename().string()) == lower(name)) return e.path().string();
    return {};
}

// Real time, except that the cycler's unpacking pauses between archives
// (10 and 20 s, waited a second at a time) pass at once: the clock jumps
// by the pause instead. The polls wait 100 ms and stay real.
class PauseSkippingLoop : public RealTimeLoop {
public:
    int64_t nowMs() const override { return RealTimeLoop::nowMs() + m_skipped; }
    void sleep(int ms) override {
        if (ms >= 1000) {
            m_skipped += ms;
            ms = 20;
        }
        RealTimeLoop::sleep(ms);
    }
    int64_t skipped() const { return m_skipped; }

private:
    int64_t m_skipped = 0;
};

// The program on a pseudo-terminal to nvx-cycler-sim as a Bivex in its
// receive mode, with our Kermit library and sample packages on drive C.
// `line` adds the simulator's pace and pieces.
struct BivexRoad {
    explicit BivexRoad(const std::string& frontEnd, const std::vector<std::string>& line = {},
                       size_t archiveBytes = 150000)
        : cycler(withModel(line)),
          device(cycler.device()),
          ports([this](int port) { return port == 2 ? device : std::string(); }),
          serial(ports, loop),
          kermit(serial, dir.file("received"), dir.file("logs"), &paths),
          profile([this](const std::string& name) { return dir.file(name); }),
          config(dir.path()) {
        paths.setDriveRoot('C', dir.file("drive_c"));
        packages.archiveBytes = archiveBytes;
        packages.bivexFrontEnd = frontEnd;
        sim::writePackages(nvxDir, packages);
        // The port was chosen in an earlier run, which left this file behind.
        writeFile(nvxDir + "/comchk.txt", startscreen::PortMenu::quorvaForm(2));
        sys = std::make_unique<app::System>(
            app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
    }

    std::vector<std::string> withModel(const std::vector<std::string>& line) {
        std::vector<std::string> args = {"--model", "bivex", "--receive-dir",
                                         dir.file("cycler-received")};
        args.insert(args.end(), line.begin(), line.end());
        return args;
    }

    // Start-up, Continue for the Bivex, and the 1.06 warning answered No.
    void continueToTheWizard() {
        sys->lifecycle.Form1_Load();
        ASSERT_TRUE(dialogs.shown().empty()) << dialogs.texts().front();
        ASSERT_NE(sys->startScreen.model().textBivex.text, "N/A");
        sys->startScreen.optnBivex_Click();
        dialogs.expect(
            "You have selected the AXR-621 (Bivex) update.  Clicking OK will start the update "
            "process!");
        sys->startScreen.cmdContinue_Click();
        ASSERT_TRUE(sys->wizard.bivex2.screen.visible);
        dialogs.expectPrefix("If your Bivex is running front end software version 1.06",
                             ui::Answer::No);
        ASSERT_TRUE(loop.runUntil([&] { return dialogs.allAnswered(); }, 3000));
    }

    // What the simulated Bivex kept under `name`, once it has written it.
    std::string received(const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            const std::string path = findNoCase(dir.file("cycler-received"), name);
            if (!path.empty()) return readFile(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "(nothing received as " + name + ")";
    }

    TempDir dir;
    SimProcess cycler;
    std::string device;
    PauseSkippingLoop loop;
    ScriptedDialogs dialogs;
    platform::TermiosPortBackend ports;
    platform::SerialLibrary serial;
    platform::PathMap paths;
    platform::ThreadKermitLibrary kermit;
    platform::ProfileFiles profile;
    RecordingProcess process;
    platform::AppConfig config;
    sim::PackageOptions packages;
    const std::string nvxDir = dir.file("drive_c/Program Files/Norvane/NVX");
    std::unique_ptr<app::System> sys;
};

TEST(BivexEndToEnd, ContinueSendsTheFrontEndArchiveAndEndsTheProgram) {
    // The line runs at 9600 bit/s both ways and the Bivex's answers come
    // in pieces: about a second for each kilobyte, so the archive is a
    // small one.
    BivexRoad road("1.05", {"--baud", "9600", "--chunk", "1-16", "--seed", "41"}, 8000);
    ASSERT_FALSE(road.device.empty()) << "nvx-cycler-sim printed no device within 10 s";
    road.continueToTheWizard();
    ASSERT_FALSE(road.sys->transfer_flags.BivexFrontEnd106);

    road.dialogs.expect("Do you wish to update the Bivex's Front End, Click YES..",
                        ui::Answer::Yes);
    road.dialogs.expectPrefix("Bivex must be in RECEIVE MODE..");
    road.dialogs.expect("Transfer Was Successful!");
    const auto started = std::chrono::steady_clock::now();
    road.sys->wizard.cmdProceed_Click();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(road.dialogs.allAnswered()) << road.dialogs.texts().back();
    EXPECT_TRUE(road.sys->ended);
    EXPECT_LT(took, std::chrono::seconds(60));
    const std::string sent = readFile(road.nvxDir + "/dload/fe/dload.zip");
    EXPECT_EQ(road.sys->transfer.transferStat.ProgressBar1.value, 100);
    EXPECT_EQ(road.sys->transfer.transferStat.Label3.text, std::to_string(sent.size()));
    EXPECT_EQ(road.received("dload.zip"), sent);
}

// Local software on front end 1.06: the six archives go one after another,
// each its own transfer on the same port.
TEST(BivexEndToEnd, FrontEnd106SendsTheSixArchiveSeries) {
    BivexRoad road("1.06");
    ASSERT_FALSE(road.device.empty()) << "nvx-cycler-sim printed no device within 10 s";
    road.continueToTheWizard();
    ASSERT_TRUE(road.sys->transfer_flags.BivexFrontEnd106);

    road.dialogs.expect("Do you wish to update the Bivex's Front End, Click YES..",
                        ui::Answer::Yes);
    road.dialogs.expectPrefix("The upgrade software residing on this computer indicates",
                              ui::Answer::Yes);
    road.dialogs.expectPrefix("Bivex must be in RECEIVE MODE..");
    road.dialogs.expect("Transfer Was Successful!");
    road.sys->wizard.cmdProceed_Click();

    EXPECT_TRUE(road.dialogs.allAnswered()) << road.dialogs.texts().back();
    EXPECT_TRUE(road.sys->ended);
    EXPECT_EQ(road.sys->transfer_flags.SentFileCount, 6);
    EXPECT_EQ(road.loop.skipped(), 10000 + 4 * 20000);
    for (const char* name :
         {"dload5.zip", "dload.zip", "dload2.zip", "dload3.zip", "dload4.zip", "dload6.zip"})
        EXPECT_EQ(road.received(name), readFile(road.nvxDir + "/dload/fe/" + name)) << name;
}

}  // namespace
}  // namespace nvx::test
