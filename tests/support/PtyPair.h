// A connected pair of pseudo-terminals made by socat, for tests against
// real devices and real peers. The pair lives as long as the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace nvx::test {

class PtyPair {
public:
    PtyPair();  // starts socat and waits for both links; check ok()
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return !m_a.empty() && !m_b.empty(); }
    const std::string& a() const { return m_a; }  // device path of one end
    const std::string& b() const { return m_b; }  // device path of the other

private:
    pid_t m_socat = -1;
    std::string m_dir;
    std::string m_a, m_b;
};

// Open a device raw (no echo, no line discipline) for a test's own end.
int openRaw(const std::string& path);
// Read whatever arrives within timeoutMs (real time), up to `max` bytes.
std::string readFor(int fd, int timeoutMs, size_t max = 65536);

}  // namespace nvx::test
