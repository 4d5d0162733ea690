// The line relay (see Relay.h). Each direction keeps a queue of chunks;
// a chunk's bytes become due one byte-time apart, starting no earlier than
// its arrival plus the latency and no earlier than the line is free.
#include "support/Relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <deque>
#include <random>

#include "support/PtyPair.h"

namespace nvx::test {
namespace {

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The byte's low 7 bits with the 8th set as a line of this parity sends it.
char withParity(char c, char parity) {
    const unsigned char b = static_cast<unsigned char>(c) & 0x7F;
    const bool odd = std::popcount(b) % 2 == 1;
    const bool high = parity == 'm' || (parity == 'e' && odd) || (parity == 'o' && !odd);
    return static_cast<char>(b | (high ? 0x80 : 0));
}

struct Chunk {
    int64_t startUs;
    std::string bytes;
    size_t sent = 0;
};

}  // namespace

Relay::Relay(int fdA, int fdB, RelayOptions options) : m_fd{fdA, fdB}, m_options(options) {
    // A far end that stops reading must not stall the other direction.
    for (int fd : m_fd) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

Relay::~Relay() { stop(); }

void Relay::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void Relay::run() {
    std::mt19937 rng(m_options.seed);
    std::uniform_real_distribution<double> u(0, 1);
    const int64_t perByteUs =
        m_options.bytesPerSecond > 0 ? 1'000'000 / m_options.bytesPerSecond : 0;
    std::deque<Chunk> queue[2];  // queue[i]: bytes read from fd i, going to fd 1-i
    int64_t lineFree[2] = {0, 0};
    while (!m_stop) {
        // Like a UART, hold at most a few kilobytes: the writer then waits
        // for the line instead of filling an endless queue.
        auto backlog = [&](int i) {
            size_t n = 0;
            for (const Chunk& c : queue[i]) n += c.bytes.size() - c.sent;
            return n;
        };
        pollfd p[2] = {{m_fd[0], static_cast<short>(backlog(0) < 4096 ? POLLIN : 0), 0},
                       {m_fd[1], static_cast<short>(backlog(1) < 4096 ? POLLIN : 0), 0}};
        int waitMs = 20;
        if (!queue[0].empty() || !queue[1].empty()) waitMs = 1;
        poll(p, 2, waitMs);
        const int64_t now = nowUs();
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            char buf[1024];
            const ssize_t n = read(m_fd[i], buf, sizeof buf);
            if (n <= 0) continue;
            Chunk c;
            for (ssize_t k = 0; k < n; ++k) {
                char b = buf[k];
                if (m_options.parity) {
                    const char framed = withParity(b, m_options.parity);
                    if (framed != b) ++m_parityErrors[i];
                    b = framed;
                }
                if (u(rng) < m_options.dropRate) {
                    ++m_dropped;
                    continue;
                }
                if (u(rng) < m_options.corruptRate) {
                    b = static_cast<char>(b ^ (1 << (rng() % 8)));
                    ++m_corrupted;
                }
                c.bytes += b;
            }
            if (c.bytes.empty()) continue;
            c.startUs = std::max<int64_t>(now + m_options.latencyMs * 1000LL, lineFree[i]);
            lineFree[i] = c.startUs + perByteUs * static_cast<int64_t>(c.bytes.size());
            queue[i].push_back(std::move(c));
        }
        for (int i = 0; i < 2; ++i) {
            while (!queue[i].empty()) {
                Chunk& c = queue[i].front();
                if (now < c.startUs) break;
                size_t due = c.bytes.size();
                if (perByteUs > 0) {
                    due = std::min(due, static_cast<size_t>((now - c.startUs) / perByteUs + 1));
                }
                if (due > c.sent) {
                    const ssize_t w = write(m_fd[1 - i], c.bytes.data() + c.sent, due - c.sent);
                    if (w > 0) {
                        c.sent += static_cast<size_t>(w);
                        m_passed += static_cast<uint64_t>(w);
                    }
                }
                if (c.sent < c.bytes.size()) break;
                queue[i].pop_front();
            }
        }
    }
}

struct RelayedLine::Pairs {
    PtyPair one, two;
};

RelayedLine::RelayedLine(RelayOptions options) : m_pairs(new Pairs) {
    if (!m_pairs->one.ok() || !m_pairs->two.ok()) return;
    m_fdA = openRaw(m_pairs->one.b());
    m_fdB = openRaw(m_pairs->two.a());
    if (m_fdA < 0 || m_fdB < 0) return;
    m_relay = new Relay(m_fdA, m_fdB, options);
}

RelayedLine::~RelayedLine() {
    delete m_relay;
    if (m_fdA >= 0) close(m_fdA);
    if (m_fdB >= 0) close(m_fdB);
    delete m_pairs;
}

const std::string& RelayedLine::near() const { return m_pairs->one.a(); }
const std::string& RelayedLine::far() const { return m_pairs->two.b(); }

}  // namespace nvx::test
