// nvx-cycler-sim as a child process for end-to-end tests. Its first line of
// output is the device it serves; stop() ends it with SIGTERM (on which it
// writes its state file) and, if it does not go, SIGKILL.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nvx::test {

class SimProcess {
public:
    // Arguments after the program name, e.g. {"--model", "helion"}.
    explicit SimProcess(std::vector<std::string> args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Empty when the simulator printed no device within 10 s.
    const std::string& device() const { return m_device; }
    void stop();

private:
    std::string readLine(int timeoutMs);
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_device;
};

}  // namespace nvx::test
