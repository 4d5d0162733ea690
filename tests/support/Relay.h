// A relay between two file descriptors (usually one end each of two
// pseudo-terminal pairs) that behaves like a real line: it can limit the
// rate to a line speed, add latency, and drop or corrupt a seeded fraction
// of the bytes so a failure repeats.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace nvx::test {

struct RelayOptions {
    double dropRate = 0;     // fraction of bytes lost
    double corruptRate = 0;  // fraction of bytes with one bit flipped
    unsigned seed = 1;
    int bytesPerSecond = 0;  // 0: as fast as the descriptors go
    int latencyMs = 0;       // added to every byte, each way
    // A line of 7 data bits and parity ('e', 'o', 'm' or 's'; 0: 8 data
    // bits): every byte arrives with only its low 7 bits and the parity bit
    // the line gives them; a byte whose 8th bit was not that parity when it
    // was sent is counted (a receiving UART would see a parity error).
    char parity = 0;
};

class Relay {
public:
    Relay(int fdA, int fdB, RelayOptions options);
    ~Relay();  // stops the relay thread
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    void stop();
    uint64_t passed() const { return m_passed; }  // bytes delivered, both ways
    uint64_t dropped() const { return m_dropped; }
    uint64_t corrupted() const { return m_corrupted; }
    // Parity errors in what came from the first descriptor (fdA: a
    // RelayedLine's near end) or the second.
    uint64_t parityErrors(int from) const { return m_parityErrors[from & 1]; }

private:
    void run();

    int m_fd[2];
    RelayOptions m_options;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_passed{0}, m_dropped{0}, m_corrupted{0};
    std::atomic<uint64_t> m_parityErrors[2] = {0, 0};
    std::thread m_thread;
};

// A line made of two pseudo-terminal pairs and a relay between them: one
// program opens near(), the other far().
class RelayedLine {
public:
    explicit RelayedLine(RelayOptions options);
    ~RelayedLine();
    bool ok() const { return m_relay != nullptr; }
    const std::string& near() const;
    const std::string& far() const;
    Relay& relay() { return *m_relay; }

private:
    struct Pairs;
    Pairs* m_pairs;
    Relay* m_relay = nullptr;
    int m_fdA = -1, m_fdB = -1;
};

}  // namespace nvx::test
