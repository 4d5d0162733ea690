// Running lrzsz's sz and rz against our ZMODEM engine. The peer is attached
// to a pseudo-terminal through socat and a socket pair (on a bare
// pseudo-terminal lrzsz's last flush can eat its final byte), bounded by
// `timeout`; our engine runs on the pseudo-terminal with the program's own
// pump and files on disk.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/Runner.h"
#include "platform/transfer/zmodem/Engine.h"
#include "support/Files.h"
#include "support/PtyPair.h"

namespace nvx::test::zmi {

namespace fs = std::filesystem;
namespace transfer = nvx::platform::transfer;
using namespace nvx::platform::transfer::zmodem;
using transfer::DiskFileSource;
using transfer::FdChannel;
using transfer::FileSink;
using transfer::FileSource;
using transfer::FolderSink;
using transfer::Outcome;
using transfer::runTransfer;
using transfer::Stats;
// The shared file helpers, also by this namespace's name.
using nvx::test::digest;
using nvx::test::randomData;
using nvx::test::readFile;
using nvx::test::Scratch;
using nvx::test::writeFile;

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An lrzsz program run by socat on a socket pair, with a pseudo-terminal
// (device()) at the other end for us. `command` runs in `folder`; its exit
// code is kept in a file because socat does not pass it on.
class Peer {
public:
    Peer(const std::string& command, const std::string& folder, int limitSeconds = 30)
        : m_link(folder + "/../peer.tty"), m_rc(folder + "/../peer.rc") {
        // A peer killed outright leaves its link behind, pointing at a
        // terminal that may already belong to someone else.
        std::error_code gone;
        fs::remove(m_link, gone);
        fs::remove(m_rc, gone);
        const std::string system =
            "cd " + folder + " && " + command + " 2>>../peer.log; echo $? >" + m_rc;
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string pty = "pty,raw,echo=0,link=" + m_link;
            const std::string sys = "SYSTEM:" + system;
            execlp("timeout", "timeout", "-k", "2", std::to_string(limitSeconds).c_str(), "socat",
                   pty.c_str(), sys.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(m_pid, m_pid);
        for (int i = 0; i < 1000 && !fs::exists(m_link); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Peer() {
        if (m_pid > 0 && !m_done) {
            kill(-m_pid, SIGTERM);
            if (wait(1500) == -2) {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    // The line is cut: the peer dies at once, without a word.
    void killNow() {
        if (m_pid <= 0 || m_done) return;
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_done = true;
    }
    std::string device() const { return fs::exists(m_link) ? fs::canonical(m_link).string() : ""; }
    // The lrzsz program's exit code; -1 when it did not say; -2 when the
    // pair did not end within waitMs.
    int wait(int waitMs) {
        const int64_t end = nowMs() + waitMs;
        while (!m_done) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_done = true;
                break;
            }
            if (nowMs() > end) return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string rc = readFile(m_rc);
        return rc.empty() ? -1 : std::stoi(rc);
    }

private:
    std::string m_link, m_rc;
    pid_t m_pid = -1;
    bool m_done = false;
};

struct ZmodemRun {
    Outcome outcome = Outcome::Running;
    Stats stats;
    std::string reason;
    int64_t resumedFrom = 0;
};

// Runs `engine` on `device` with the program's own pump until it finishes;
// `stopWhen` may cancel it.
inline ZmodemRun pump(Engine& engine, const std::string& device,
                      const std::function<bool(const Stats&)>& stopWhen = {}) {
    ZmodemRun r;
    const int fd = openRaw(device);
    if (fd < 0) {
        r.reason = "cannot open " + device;
        return r;
    }
    if (getenv("NVX_ZMODEM_TRACE")) {
        engine.setLog([](const std::string& line) {
            fprintf(stderr, "[ours %lld] %s\n", static_cast<long long>(nowMs() % 1000000),
                    line.c_str());
        });
    }
    FdChannel channel(fd);
    std::atomic<bool> abort{false};
    runTransfer(engine, channel, &abort, [&](const transfer::Engine& e) {
        if (stopWhen && !e.finished() && stopWhen(e.stats())) abort = true;
    });
    // Let the last bytes ("OO", a ZFIN, the CAN sequence) leave before the
    // device closes.
    tcdrain(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
    r.outcome = engine.outcome();
    r.stats = engine.stats();
    r.reason = engine.failureReason();
    r.resumedFrom = engine.resumedFrom();
    return r;
}

}  // namespace nvx::test::zmi
