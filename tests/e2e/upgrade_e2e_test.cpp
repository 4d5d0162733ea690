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
#include "platform/TermiosPort.h"
#include "sim/CyclerSim.h"
#include "sim/Packages.h"
#include "sim/SRecord.h"
#include "support/RealTimeLoop.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

// nvx-cycler-sim with a state file; its first line of output is the device
// it serves. stop() ends it with SIGTERM, on which it writes its state.
class StatefulSim {
public:
    explicit StatefulSim(const std::string& stateFile) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string program = NVX_BINARY_DIR "/nvx-cycler-sim";
            execl(program.c_str(), program.c_str(), "--model", "helion", "--state", stateFile.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        m_device = readLine(10000);
    }
    ~StatefulSim() {
        stop();
        if (m_out >= 0) close(m_out);
    }
    const std::string& device() const { return m_device; }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 150 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    std::string readLine(int timeoutMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c;
            if (read(m_out, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_device;
};

TEST(UpgradeEndToEnd, UpgradesAHelionOverAPseudoTerminal) {
    TempDir dir;
    const std::string stateFile = dir.file("cycler.state");
    StatefulSim cycler(stateFile);
    ASSERT_FALSE(cycler.device().empty()) << "nvx-cycler-sim printed no device within 10 s";

    RealTimeLoop loop;
    ScriptedDialogs dialogs;
    const std::string device = cycler.device();
    platform::TermiosPortBackend ports([device](int port) { return port == 2 ? device : std::string(); });
    platform::SerialLibrary serial(ports, loop);
    RecordingKermit kermit;
    platform::ProfileFiles profile([&dir](const std::string& name) { return dir.file(name); });
    platform::PathMap paths;
    paths.setDriveRoot('C', dir.file("drive_c"));
    RecordingProcess process;
    platform::AppConfig config(dir.path());
    app::System sys(app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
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
    ASSERT_TRUE(serial.isOpen(2)) << serial.lastOpenError(2);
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
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::cout << "whole Helion upgrade in real time: " << seconds.count() << " s\n";
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(sys.link.PacketErrors, 0);

    // Let the last restore lines reach the cycler, then read its state.
    loop.runUntil([] { return false; }, 500);
    cycler.stop();
    sim::SimClock idle{[] { return int64_t{0}; }, [](int64_t, std::function<void()>) {}};
    sim::CyclerSim after({}, idle);
    std::string error;
    ASSERT_TRUE(after.loadState(readFile(stateFile), &error)) << error;
    EXPECT_EQ(after.firmware(), sim::Firmware::Complete);
    EXPECT_FALSE(after.bootMode());
    for (const auto& image : sim::imageSequence(sim::Model::Helion)) {
        const auto* section = after.section(image.section);
        ASSERT_NE(section, nullptr) << image.section;
        const auto flash =
            sim::flashOfImage(readFile(packageRoot + "/dload/nvupgrade/nv-helion/" + image.file));
        ASSERT_TRUE(flash.has_value());
        EXPECT_EQ(section->memory.digest(), flash->digest()) << image.section;
    }
    EXPECT_EQ(after.folders(), sim::CyclerSim::samplePrograms());
}

}  // namespace
}  // namespace nvx::test
