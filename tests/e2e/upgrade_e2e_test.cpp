// A whole Helion upgrade in real time: the program's System on the termios
// backend against the simulated cycler program on its pseudo-terminal, with
// tiny images (three data records each). The simulator's state file, written
// when it ends, must hold exactly the images and the protocols it started
// with.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/System.h"
#include "e2e/CyclerState.h"
#include "platform/TermiosPort.h"
#include "sim/CyclerSim.h"
#include "sim/Packages.h"
#include "sim/SRecord.h"
#include "support/DeviceSystem.h"
#include "support/RealTimeLoop.h"
#include "support/SimProcess.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

struct CableLine {
    const char* baud;
    const char* seed;
};

class UpgradeEndToEnd : public ::testing::TestWithParam<CableLine> {};

TEST_P(UpgradeEndToEnd, UpgradesAHelionOverAPseudoTerminal) {
    TempDir dir;
    const std::string stateFile = dir.file("cycler.state");
    // The cable paced at its bit rate, replies handed over in pieces split at
    // random.
    SimProcess cycler({"--model", "helion", "--state", stateFile, "--baud", GetParam().baud,
                       "--chunk", "1-16", "--seed", GetParam().seed});
    ASSERT_FALSE(cycler.device().empty()) << "nvx-cycler-sim printed no device within 10 s";

    DeviceSystem device(cycler.device());
    device.paths.setDriveRoot('C', dir.file("drive_c"));
    auto& sys = *device.sys;
    auto& loop = device.loop;
    auto& dialogs = device.dialogs;
    auto& serial = device.serial;
    ASSERT_EQ(sys.settings.Port, 2);

    sim::PackageOptions packages;
    packages.records = 3;
    const std::string packageRoot = dir.file("drive_c/Program Files/Norvane/NVX");
    sim::writePackages(packageRoot, packages);
    std::filesystem::create_directories(dir.file("protocols"));
    sys.backup.setBaseFolder(dir.file("protocols"));
    sys.startScreen.chooseModel(true, false);

    // Identify first, as service staff would: the reset needs the serial.
    sys.connection.Command1_Click();
    ASSERT_TRUE(serial.isOpen(2));
    dialogs.expectPrefix("Cycler information is : ");
    sys.cycler.CyclerStatus();
    ASSERT_FALSE(sys.link.IdentificationFields[2].empty());

    dialogs.expect("Finished saving protocols..");
    dialogs.expect("You are Ready to Upgrade Flash!!!");
    dialogs.expect("Do you want to Restore your Protocols?", ui::Answer::Yes);
    dialogs.expect("Programs have been restored!!");
    dialogs.expect("Upgrade has been completed..");
    const auto started = std::chrono::steady_clock::now();
    sys.sequencer.Command15_Click();
    ASSERT_TRUE(loop.runUntil([&] { return sys.link.SequenceStep >= 5; }, 110000))
        << "step " << sys.link.SequenceStep << ", image " << sys.link.ImageIndex;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "whole Helion upgrade in real time: " << seconds.count() << " s\n";
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(sys.link.PacketErrors, 0);

    // Let the last restore lines reach the cycler, then read its state.
    loop.runUntil([] { return false; }, 500);
    cycler.stop();
    expectCyclerUpdated(stateFile, sim::Model::Helion, packageRoot + "/dload/nvupgrade/nv-helion");
    sim::SimClock idle{[] { return int64_t{0}; }, [](int64_t, std::function<void()>) {}};
    sim::CyclerSim after({}, idle);
    ASSERT_TRUE(after.loadState(readFile(stateFile)));
    EXPECT_FALSE(after.bootMode());
}

INSTANTIATE_TEST_SUITE_P(Cable, UpgradeEndToEnd,
                         ::testing::Values(CableLine{"9600", "11"}, CableLine{"19200", "12"}),
                         [](const auto& info) { return std::string("At") + info.param.baud; });

}  // namespace
}  // namespace nvx::test
