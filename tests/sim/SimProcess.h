// The nvx-cycler-sim program started for a test: reads the device path from
// its first line of output; stop() sends SIGTERM and returns its exit code.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace nvx::sim::test {

// Forks and executes the simulator with its standard output on a pipe. The constructor blocks
// until the first line or end of file, so path() is ready on return and is empty when the program
// could not start. stop() also runs from the destructor; a repeated call just returns the stored
// exit code.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        const std::string exe = std::string(NVX_BINARY_DIR) + "/nvx-cycler-sim";
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        // The parent must give up its own write end, or fgets would wait forever when the child
        // dies without printing a line.
        close(out[1]);
        m_out = fdopen(out[0], "r");
        char buf[256] = {};
        if (m_out && fgets(buf, sizeof buf, m_out)) m_path = buf;
        while (!m_path.empty() && m_path.back() == '\n') m_path.pop_back();
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& path() const { return m_path; }

    int stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            // Death by a signal is reported the shell's way: SIGTERM, 15, gives 143.
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
        }
        if (m_out) fclose(m_out);
        m_out = nullptr;
        return m_exit;
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::string m_path;
    int m_exit = -1;
};

}  // namespace nvx::sim::test
