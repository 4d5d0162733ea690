/*
 * Starts the simulator with its standard output on a pipe and takes the first line as the device
 * name. The constructor blocks until that line arrives, the pipe closes or 10 s pass.
 */
#include "support/SimProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace nvx::test {

SimProcess::SimProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string program = NVX_BINARY_DIR "/nvx-cycler-sim";
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // With the parent's copy of the write end closed, a child that exits early gives end of file
    // instead of a wait for the full timeout.
    close(out[1]);
    m_out = out[0];
    m_device = readLine(10000);
}

SimProcess::~SimProcess() {
    stop();
    if (m_out >= 0) close(m_out);
}

void SimProcess::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    // Allows 150 waits of 20 ms, about 3 s, for a normal exit.
    for (int i = 0; i < 150 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Returns 0 only while the child still runs; if the loop has reaped it, this gives -1 and
    // SIGKILL is skipped.
    if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

std::string SimProcess::readLine(int timeoutMs) {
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

}  // namespace nvx::test
