// The link code in real time over a pseudo-terminal to the simulated
// cycler program: the terminal shows the answer to a typed "*IDN?", and the
// status check identifies a Helion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/System.h"
#include "platform/TermiosPort.h"
#include "support/RealTimeLoop.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

// nvx-cycler-sim as a child process; its first line of output is the
// device it serves.
class SimProcess {
public:
    explicit SimProcess(const std::string& model) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string program = NVX_BINARY_DIR "/nvx-cycler-sim";
            execl(program.c_str(), program.c_str(), "--model", model.c_str(), static_cast<char*>(nullptr));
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

TEST(LinkEndToEnd, IdentifiesAHelionOverAPseudoTerminal) {
    SimProcess cycler("helion");
    ASSERT_FALSE(cycler.device().empty()) << "nvx-cycler-sim printed no device within 10 s";

    TempDir dir;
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

    // The terminal: the typed question goes out at once, the answer shows
    // once the watcher runs.
    sys.connection.Command1_Click();
    ASSERT_TRUE(serial.isOpen(2)) << serial.lastOpenError(2);
    for (char k : std::string("*IDN?")) sys.channel.Exchange_KeyPress(k);
    sys.channel.Exchange_KeyPress(13);
    sys.channel.Command19_Click();
    EXPECT_TRUE(loop.runUntil([&] { return sys.form1.Exchange1.text.find("\r\n\r\n") != std::string::npos; }, 5000))
        << "receive box: " << sys.form1.Exchange1.text;
    EXPECT_NE(sys.form1.Exchange1.text.find("AXR-605"), std::string::npos) << sys.form1.Exchange1.text;
    EXPECT_EQ(sys.form1.Exchange.text, "*IDN?\r\n");

    // The status check: identification, test mode, the model check.
    sys.startScreen.chooseModel(true, false);
    dialogs.expectPrefix("Cycler information is : ");
    const auto started = std::chrono::steady_clock::now();
    sys.cycler.CyclerStatus();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

    const std::string& id = sys.link.Identification;
    ASSERT_GE(id.size(), 18u) << id;
    EXPECT_EQ(id[17], '0') << id;
    EXPECT_FALSE(sys.link.BootMode);
    EXPECT_FALSE(sys.link.IdentificationFields[2].empty());
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(serial.isOpen(2));
}

}  // namespace
}  // namespace nvx::test
