// Running C-Kermit and G-Kermit as peers of our engine on pseudo-terminals:
// a child process bounded by a time-out and killed when the test ends, our
// engine pumped on the other end of the line, and file helpers.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/Runner.h"
#include "platform/transfer/kermit/Engine.h"
#include "support/Files.h"
#include "support/PtyPair.h"

namespace nvx::test {

namespace fs = std::filesystem;
using namespace nvx::platform::kermit;
using nvx::platform::transfer::DiskFileSource;
using nvx::platform::transfer::FdChannel;
using nvx::platform::transfer::FolderSink;
using nvx::platform::transfer::runTransfer;
using nvx::platform::transfer::steadyNowMs;

// A peer program with its standard input and output on a device (or
// /dev/null), in its own process group, bounded by `timeout`.
class PeerProcess {
public:
    PeerProcess(std::vector<std::string> args, const std::string& cwd,
                const std::string& stdioDevice, int limitSeconds = 60) {
        args.insert(args.begin(), {"timeout", "-k", "2", std::to_string(limitSeconds)});
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            int in = open(stdioDevice.c_str(), O_RDWR | O_NOCTTY);
            int err = open((cwd + "/peer.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(in, 0);
            dup2(stdioDevice == "/dev/null" ? err : in, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (m_pid > 0) setpgid(m_pid, m_pid);
    }
    ~PeerProcess() {
        if (m_pid > 0 && !m_done) {
            // A terminated C-Kermit removes its lock file; a killed one leaves it.
            kill(-m_pid, SIGTERM);
            if (wait(1500) == -1) {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    // Sends `sig` to the peer's process group (the bounding `timeout` passes
    // it on).
    void signal(int sig) {
        if (m_pid > 0 && !m_done) kill(-m_pid, sig);
    }
    // Exit code, or -1 when it did not end within waitMs.
    int wait(int waitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!m_done) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_done = true;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_code;
    }

private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_code = -1;
};

inline std::vector<std::string> ckermit(const std::string& line, const std::string& commands) {
    return {"kermit",
            "-Y",
            "-B",
            "-H",
            "-C",
            "set modem type none, set line " + line +
                ", set speed 115200, set carrier-watch off, set flow none, set delay 0, "
                "set send timeout 2 fixed, set retry-limit 5, " +
                commands + ", if fail exit 1, exit 0"};
}

struct OurRun {
    Outcome outcome = Outcome::Running;
    Stats stats;
    std::string reason;
};

// Run our engine on `device` until it finishes; `abortWhen` is checked
// after every round.
template <typename Stop>
OurRun runOurs(Role role, const Settings& settings, const std::string& device,
               const std::string& file, const std::string& folder, Stop abortWhen) {
    OurRun r;
    const int fd = openRaw(device);
    if (fd < 0) return r;
    FdChannel channel(fd);
    Engine engine(role, settings);
    DiskFileSource source(file);
    FolderSink sink(folder);
    if (role == Role::Send)
        engine.setSource(&source);
    else
        engine.setSink(&sink);
    if (getenv("NVX_KERMIT_TRACE")) {
        engine.setLog([](const std::string& line) {
            fprintf(stderr, "[ours %lld] %s\n", static_cast<long long>(steadyNowMs() % 1000000),
                    line.c_str());
        });
    }
    std::atomic<bool> abort{false};
    r.outcome = runTransfer(engine, channel, &abort, [&](const nvx::platform::transfer::Engine& e) {
        if (abortWhen(e.stats())) abort = true;
    });
    r.stats = engine.stats();
    r.reason = engine.failureReason();
    // Let the last packet (an ACK or an error packet) leave before the
    // device is closed: a closing pseudo-terminal drops unread output.
    tcdrain(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fd);
    return r;
}

inline OurRun runOurs(Role role, const Settings& settings, const std::string& device,
                      const std::string& file, const std::string& folder) {
    return runOurs(role, settings, device, file, folder, [](const Stats&) { return false; });
}

}  // namespace nvx::test
