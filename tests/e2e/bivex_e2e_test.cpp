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
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

// nvx-cycler-sim as a child process; its first line of output is the
// device it serves.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string program = NVX_BINARY_DIR "/nvx-cycler-sim";
            args.insert(args.begin(), program);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        m_device = readLine(10000);
    }
    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0) close(m_out);
    }
    const std::string& device() const { return m_device; }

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

TEST(BivexEndToEnd, ContinueSendsTheFrontEndArchiveAndEndsTheProgram) {
    TempDir dir;
    const std::string cyclerGot = dir.file("cycler-received");
    SimProcess cycler({"--model", "bivex", "--receive-dir", cyclerGot});
    ASSERT_FALSE(cycler.device().empty()) << "nvx-cycler-sim printed no device within 10 s";

    RealTimeLoop loop;
    ScriptedDialogs dialogs;
    const std::string device = cycler.device();
    platform::TermiosPortBackend ports(
        [device](int port) { return port == 2 ? device : std::string(); });
    platform::SerialLibrary serial(ports, loop);
    platform::PathMap paths;
    paths.setDriveRoot('C', dir.file("drive_c"));
    platform::ThreadKermitLibrary kermit(serial, dir.file("received"), dir.file("logs"), &paths);
    platform::ProfileFiles profile([&dir](const std::string& name) { return dir.file(name); });
    RecordingProcess process;
    platform::AppConfig config(dir.path());
    app::System sys(app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
    ASSERT_EQ(sys.settings.Port, 2);

    sim::PackageOptions packages;
    packages.archiveBytes = 150000;
    const std::string nvxDir = dir.file("drive_c/Program Files/Norvane/NVX");
    sim::writePackages(nvxDir, packages);
    writeFile(nvxDir + "/comchk.txt", "2,621\r\n\r\n");  // the port was chosen in an earlier run

    sys.lifecycle.Form1_Load();
    ASSERT_TRUE(dialogs.shown().empty()) << dialogs.texts().front();
    ASSERT_NE(sys.startScreen.model().textBivex.text, "N/A");
    ASSERT_FALSE(sys.transfer_flags.BivexFrontEnd106);

    sys.startScreen.optnBivex_Click();
    dialogs.expect(
        "You have selected the AXR-621 (Bivex) update.  Clicking OK will start the update "
        "process!");
    sys.startScreen.cmdContinue_Click();
    ASSERT_TRUE(sys.wizard.bivex2.screen.visible);

    // The 1.06 warning comes by itself; this cycler is not on 1.06.
    dialogs.expectPrefix("If your Bivex is running front end software version 1.06",
                         ui::Answer::No);
    ASSERT_TRUE(loop.runUntil([&] { return dialogs.allAnswered(); }, 3000));

    dialogs.expect("Do you wish to update the Bivex's Front End, Click YES..", ui::Answer::Yes);
    dialogs.expectPrefix("Bivex must be in RECEIVE MODE..");
    dialogs.expect("Transfer Was Successful!");
    const auto started = std::chrono::steady_clock::now();
    sys.wizard.cmdProceed_Click();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_TRUE(dialogs.allAnswered()) << dialogs.texts().back();
    EXPECT_TRUE(sys.ended);
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(sys.transfer.transferStat.ProgressBar1.value, 100);
    EXPECT_EQ(sys.transfer.transferStat.Label3.text,
              std::to_string(readFile(nvxDir + "/dload/fe/dload.zip").size()));

    // The simulator writes the file once the transfer has ended on its side.
    std::string got;
    for (int i = 0; i < 100 && got.empty(); ++i) {
        got = findNoCase(cyclerGot, "dload.zip");
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(got.empty()) << "the simulated Bivex kept no dload.zip";
    EXPECT_EQ(readFile(got), readFile(nvxDir + "/dload/fe/dload.zip"));
}

}  // namespace
}  // namespace nvx::test
