// Real-time pump for a transfer engine (see Runner.h).
#include "platform/transfer/Runner.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace nvx::platform::transfer {

int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// A pseudo-terminal passes bytes on at once and keeps no output queue of
// its own to report: whatever waits, waits in the far end's input.
bool isPseudoTerminal(int fd) {
#ifdef __linux__
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
#else
    (void)fd;
    return true;  // no way to tell: do not trust the queue
#endif
}

}  // namespace

FdChannel::FdChannel(int fd, int bytesPerSecond) : m_fd(fd), m_bps(bytesPerSecond) {
    int q = 0;
    m_queueKnown = isatty(fd) && !isPseudoTerminal(fd) && ioctl(fd, TIOCOUTQ, &q) == 0;
}

std::string FdChannel::read(int timeoutMs) {
    if (m_lost) return {};
    pollfd p{m_fd, POLLIN, 0};
    const int r = poll(&p, 1, std::max(timeoutMs, 0));
    if (r <= 0) return {};
    if (!(p.revents & POLLIN)) {
        // A hang-up or an error with nothing left to read: the device is gone.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) m_lost = true;
        return {};
    }
    char buf[16384];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    // End of file, or an error other than a passing one (EIO once the far
    // end of a pseudo-terminal closed, ENXIO once an adapter was pulled).
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_lost = true;
    return {};
}

bool FdChannel::write(const std::string& bytes) {
    if (m_lost) return false;
    size_t done = 0;
    // A slow line takes long for a big burst: give up only when it stops
    // taking bytes at all.
    int64_t giveUp = steadyNowMs() + 10000;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            giveUp = steadyNowMs() + 10000;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_lost = true;
            return false;
        }
        if (steadyNowMs() > giveUp) return false;
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            m_lost = true;
            return false;
        }
    }
    return true;
}

int64_t FdChannel::queuedBytes() const {
    int q = 0;
    if (!m_queueKnown || ioctl(m_fd, TIOCOUTQ, &q) != 0) return -1;
    return q;
}

namespace {

constexpr int64_t kAheadMs = 200;     // most line time written ahead of the line
constexpr int64_t kQuietMs = 250;     // after an abort: the peer has stopped talking
constexpr int64_t kAbortMaxMs = 900;  // after an abort: the longest wait for the peer
constexpr int64_t kStallMs = 20'000;  // an output queue that does not move for this long
constexpr const char* kLineLost = "line lost";

}  // namespace

Outcome runTransfer(Engine& engine, Channel& channel, const std::atomic<bool>* abort,
                    const std::function<void(const Engine&)>& progress,
                    const std::atomic<bool>* quit) {
    const int bps = channel.bytesPerSecond();
    const size_t piece = bps > 0 ? std::max<size_t>(64, static_cast<size_t>(bps) / 10) : 0;
    std::string pending;   // taken from the engine, not yet written
    bool reported = true;  // written() was told for the output taken last
    int64_t writtenTotal = 0;
    int64_t modelFreeAt = 0;  // paced, no queue to ask: when the line has carried all
    int64_t lastQueued = 0, queueMovedAt = channel.nowMs();
    int64_t abortedAt = -1, lastInputAt = channel.nowMs(), lastOutputAt = channel.nowMs();
    bool lineLost = false;

    // Bytes written that have not left the line yet.
    auto queued = [&](int64_t now) -> int64_t {
        const int64_t q = channel.queuedBytes();
        if (q >= 0) return std::min(q, writtenTotal);
        if (bps <= 0) return 0;
        return std::max<int64_t>(0, modelFreeAt - now) * bps / 1000;
    };
    auto queuedMs = [&](int64_t now) -> int64_t {
        if (bps <= 0) return queued(now) > 0 ? 10 : 0;
        return queued(now) * 1000 / bps;
    };
    auto lose = [&] {
        lineLost = true;
        pending.clear();
        if (!engine.finished()) engine.lineFailed(kLineLost);
    };
    auto write = [&](const std::string& bytes, int64_t now) {
        if (!channel.write(bytes)) return false;
        writtenTotal += static_cast<int64_t>(bytes.size());
        if (bps > 0)
            modelFreeAt =
                std::max(now, modelFreeAt) + static_cast<int64_t>(bytes.size()) * 1000 / bps;
        lastQueued = queued(now);
        queueMovedAt = now;
        lastOutputAt = now;
        return true;
    };
    // Output is taken from the engine only when the last of it has left
    // the line, so written() always speaks of the output taken last.
    auto flush = [&] {
        for (;;) {
            if (lineLost) return;
            int64_t now = channel.nowMs();
            while (!pending.empty()) {
                if (bps > 0 && queuedMs(now) > kAheadMs) return;
                const size_t n = bps > 0 ? std::min(piece, pending.size()) : pending.size();
                if (!write(pending.substr(0, n), now)) return lose();
                pending.erase(0, n);
                now = channel.nowMs();
            }
            if (!reported) {
                const int64_t q = queued(now);
                if (q < lastQueued) queueMovedAt = now;
                lastQueued = q;
                // Still on its way; a queue that has not moved for long
                // (flow control held for good) no longer holds the engine.
                if (q > 0 && now - queueMovedAt < kStallMs) return;
                reported = true;
                engine.written(now);
            }
            pending = engine.takeOutput();
            if (pending.empty()) return;
            reported = false;
        }
    };
    auto stop = [&](int64_t now) {
        // What waits to be written is of no use any more: the stop goes first.
        engine.abort(now);
        pending.clear();
        reported = true;
        flush();
        if (progress) progress(engine);
    };

    engine.setLineRate(bps);
    engine.start(channel.nowMs());
    flush();
    for (;;) {
        const int64_t now = channel.nowMs();
        const bool quitting = quit && quit->load();
        if (quitting || lineLost) {
            if (!engine.finished() && !lineLost) stop(now);
            break;
        }
        if (abort && abort->load() && abortedAt < 0) {
            abortedAt = now;
            if (!engine.finished()) {
                stop(now);
                continue;
            }
        }
        const bool drained = pending.empty() && reported;
        if (engine.finished()) {
            bool waitForPeer = engine.lingering(now);
            if (abortedAt >= 0) {
                // Once the stop is out, a peer that has heard it falls silent.
                if (drained && now - std::max(lastInputAt, lastOutputAt) >= kQuietMs)
                    waitForPeer = false;
                if (now - abortedAt >= kAbortMaxMs) break;
            }
            if (!waitForPeer && drained) break;
        }

        int64_t wait = 50;
        const int64_t due = engine.nextDeadline();
        if (due >= 0) wait = std::clamp<int64_t>(due - now, 0, wait);
        if (!pending.empty())
            wait = std::min(wait, std::max<int64_t>(1, queuedMs(now) - kAheadMs));
        else if (!reported)
            wait = std::min(wait, std::max<int64_t>(1, queuedMs(now)));
        if (abortedAt >= 0) wait = std::min<int64_t>(wait, std::max<int64_t>(1, kQuietMs / 5));
        const std::string in = channel.read(static_cast<int>(wait));
        const int64_t after = channel.nowMs();
        if (!in.empty()) {
            lastInputAt = after;
            engine.receive(in, after);
        } else if (channel.lost()) {
            lose();
            if (progress) progress(engine);
            break;
        }
        engine.tick(after);
        flush();
        if (progress) progress(engine);
    }
    if (progress) progress(engine);
    return engine.outcome();
}

}  // namespace nvx::platform::transfer
