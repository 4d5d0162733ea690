// The updater as users start it, in real time on pseudo-terminals with tiny
// images: nvx's Continue for a Helion starts the installed updater, which
// updates the simulated cycler; and the command line updates two cyclers on
// two ports at once. The simulators' state files, written when they end,
// must hold exactly the images and the protocols they started with.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/System.h"
#include "e2e/CyclerState.h"
#include "platform/Process.h"
#include "platform/TermiosPort.h"
#include "sim/CyclerSim.h"
#include "sim/Packages.h"
#include "sim/SRecord.h"
#include "support/Fakes.h"
#include "support/RealTimeLoop.h"
#include "support/ScriptedDialogs.h"
#include "support/SimProcess.h"
#include "support/TestSystem.h"
#include "updater/History.h"

extern char** environ;

namespace nvx::test {
namespace {

const std::string kUpdater = std::string(NVX_BINARY_DIR) + "/nvx-updater";

void expectUpdated(const std::string& stateFile, sim::Model model, const std::string& imageFolder) {
    expectCyclerUpdated(stateFile, model, imageFolder);
    sim::SimOptions options;
    options.model = model;
    sim::CyclerSim after(
        options, sim::SimClock{[] { return int64_t{0}; }, [](int64_t, std::function<void()>) {}});
    ASSERT_TRUE(after.loadState(readFile(stateFile)));
    EXPECT_FALSE(after.bootMode());
}

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("NVX_CONFIG_DIR", dir.file("config").c_str(), 1);
        setenv("NVX_DRIVE_C", dir.file("drive_c").c_str(), 1);
        setenv("XDG_STATE_HOME", dir.file("state").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::filesystem::create_directories(dir.file("config"));
        packages.records = 2;
        sim::writePackages(programFolder(), packages);
    }
    std::string programFolder() const { return dir.file("drive_c/Program Files/Norvane/NVX"); }
    TempDir dir;
    sim::PackageOptions packages;
};

TEST_F(UpdaterEndToEnd, ContinueForAHelionStartsTheUpdaterWhichUpdatesTheCycler) {
    const std::string stateFile = dir.file("helion.state");
    SimProcess cycler({"--model", "helion", "--state", stateFile});
    ASSERT_FALSE(cycler.device().empty());
    setenv("NVX_COM2", cycler.device().c_str(), 1);

    // The installed updater, started unattended (it would wait for Start).
    const std::string installed = programFolder() + "/NV Thermal Cycler Update Utility.exe";
    writeFile(installed, "#!/bin/sh\nexec '" + kUpdater + "' --yes\n");
    ::chmod(installed.c_str(), 0755);

    RealTimeLoop loop;
    ScriptedDialogs dialogs;
    platform::TermiosPortBackend ports(
        [](int port) { return port == 2 ? std::string(getenv("NVX_COM2")) : ""; });
    platform::SerialLibrary serial(ports, loop);
    RecordingKermit kermit;
    platform::AppConfig config(dir.file("config"));
    platform::ProfileFiles profile(
        [&](const std::string& name) { return dir.file("config/" + name); });
    platform::PathMap paths;
    paths.setDriveRoot('C', dir.file("drive_c"));
    platform::SystemProcessServices process;
    app::System sys(app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
    ASSERT_EQ(sys.settings.Port, 2);

    // A port has been chosen; the Helion package is on disk.
    writeFile(programFolder() + "/comchk.txt", "");
    sys.startScreen.model().textHelion.text = "3.10";
    sys.startScreen.chooseModel(true, false);
    dialogs.expectPrefix("You have selected the AXR-605 (Helion) update.", ui::Answer::OK);
    sys.startScreen.cmdContinue_Click();
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(readFile(programFolder() + "/comchk.txt"), "2,605\r\nAdvancedMode=0\r\n\r\n");

    cycler.stop();
    expectUpdated(stateFile, sim::Model::Helion, programFolder() + "/dload/nvupgrade/nv-helion");
}

TEST_F(UpdaterEndToEnd, TheCommandLineUpdatesTwoCyclersOnTwoPortsAtOnce) {
    const std::string stateA = dir.file("a.state"), stateB = dir.file("b.state");
    // Two lines as a real cycler's: 9600 and 19200 bit/s, replies in pieces.
    SimProcess a({"--model", "helion", "--state", stateA, "--baud", "9600", "--chunk", "1-16",
                  "--seed", "31"});
    SimProcess b({"--model", "helion", "--state", stateB, "--serial", "H20077", "--baud", "19200",
                  "--chunk", "1-16", "--seed", "32"});
    ASSERT_FALSE(a.device().empty());
    ASSERT_FALSE(b.device().empty());
    auto start = [](const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    };
    const pid_t pa = start({kUpdater, "--device", a.device(), "--model", "helion", "--yes"});
    const pid_t pb = start({kUpdater, "--device", b.device(), "--model", "helion", "--yes"});
    // A third updater on a port in use: the exclusive open lets only one
    // of the two on that port go on; the other ends without touching it.
    const pid_t again = start({kUpdater, "--device", a.device(), "--model", "helion", "--yes"});
    auto exitCode = [](pid_t pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const int codeA = exitCode(pa), codeAgain = exitCode(again), codeB = exitCode(pb);
    EXPECT_EQ(codeB, 0);
    EXPECT_TRUE((codeA == 0 && codeAgain == 1) || (codeA == 1 && codeAgain == 0))
        << codeA << " " << codeAgain;
    a.stop();
    b.stop();
    expectUpdated(stateA, sim::Model::Helion, programFolder() + "/dload/nvupgrade/nv-helion");
    expectUpdated(stateB, sim::Model::Helion, programFolder() + "/dload/nvupgrade/nv-helion");
}

// A session that ends while the updater's window runs an update (logout,
// shutdown: SIGTERM) cancels the run, which leaves its record, and ends
// the updater.
TEST_F(UpdaterEndToEnd, ASignalToTheWindowLeavesTheRunInTheHistory) {
    SimProcess cycler({"--model", "helion"});
    ASSERT_FALSE(cycler.device().empty());
    setenv("NVX_COM1", cycler.device().c_str(), 1);
    writeFile(programFolder() + "/comchk.txt", "1,605\r\nAdvancedMode=0\r\n\r\n");
    const std::string runFolder = programFolder() + "/backup/H10042/run-1";

    std::vector<std::string> args = {kUpdater, "--yes"};  // the window, started at once
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    RealTimeLoop loop;
    const bool started =
        loop.runUntil([&] { return std::filesystem::exists(runFolder + "/first"); }, 120000);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    unsetenv("NVX_COM1");

    const auto history = updater::readHistory(programFolder() + "/history/updates.jsonl");
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records[0].outcome, "cancelled");
    EXPECT_FALSE(history.records[0].ended.empty());
    EXPECT_TRUE(std::filesystem::exists(runFolder + ".txt"));
}

}  // namespace
}  // namespace nvx::test
