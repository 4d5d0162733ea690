// Real-time pump for a transfer engine (see Runner.h).
#include "platform/transfer/Runner.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace nvx::platform::transfer {

int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FdChannel::read(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) {
        // A closed far end shows as POLLHUP; avoid spinning on it.
        if (p.revents & (POLLHUP | POLLERR)) usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return {};
    }
    char buf[16384];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool FdChannel::write(const std::string& bytes) {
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
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (steadyNowMs() > giveUp) return false;
        pollfd p{m_fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return true;
}

Outcome runTransfer(Engine& engine, Channel& channel, const std::atomic<bool>* abort,
                    const std::function<void(const Engine&)>& progress,
                    const std::atomic<bool>* quit) {
    const int bps = channel.bytesPerSecond();
    constexpr int64_t kAheadMs = 200;  // most line time written ahead of the line
    const size_t piece = bps > 0 ? std::max<size_t>(64, static_cast<size_t>(bps) / 10) : 0;
    std::string pending;
    int64_t lineFreeAt = 0;  // when the line will have carried what was written
    auto backlogMs = [&](int64_t now) { return std::max<int64_t>(0, lineFreeAt - now); };
    // Output is taken from the engine only when the last of it has been
    // written, so written() always speaks of the output taken last.
    auto flush = [&] {
        for (;;) {
            if (pending.empty()) {
                pending = engine.takeOutput();
                if (pending.empty()) return;
            }
            if (bps <= 0) {
                const bool ok = channel.write(pending);
                pending.clear();
                if (!ok) return engine.lineFailed("Cannot write to the line");
                engine.written(steadyNowMs());
                continue;
            }
            while (!pending.empty()) {
                const int64_t now = steadyNowMs();
                if (backlogMs(now) > kAheadMs) return;
                const size_t n = std::min(piece, pending.size());
                if (!channel.write(pending.substr(0, n))) {
                    pending.clear();
                    return engine.lineFailed("Cannot write to the line");
                }
                pending.erase(0, n);
                lineFreeAt = std::max(now, lineFreeAt) + static_cast<int64_t>(n) * 1000 / bps;
            }
            engine.written(steadyNowMs());
        }
    };
    engine.setLineRate(bps);
    engine.start(steadyNowMs());
    flush();
    while (!engine.finished() || engine.lingering(steadyNowMs()) || !pending.empty()) {
        if (quit && quit->load()) {
            if (!engine.finished()) {
                engine.abort(steadyNowMs());
                pending.clear();
                lineFreeAt = 0;
                flush();
                if (progress) progress(engine);
            }
            break;
        }
        if (!engine.finished() && abort && abort->load()) {
            // What waits to be written is of no use any more: the stop goes first.
            engine.abort(steadyNowMs());
            pending.clear();
            lineFreeAt = 0;
            flush();
            if (progress) progress(engine);
            continue;
        }
        int wait = 50;
        const int64_t now = steadyNowMs();
        const int64_t due = engine.nextDeadline();
        if (due >= 0) wait = static_cast<int>(std::clamp<int64_t>(due - now, 0, 50));
        if (!pending.empty())
            wait =
                std::min(wait, static_cast<int>(std::max<int64_t>(1, backlogMs(now) - kAheadMs)));
        const std::string in = channel.read(wait);
        if (!engine.finished() && in.empty() && channel.lost()) {
            pending.clear();
            engine.lineFailed("The line is gone");
            continue;
        }
        if (!in.empty()) engine.receive(in, steadyNowMs());
        engine.tick(steadyNowMs());
        flush();
        if (progress) progress(engine);
    }
    if (progress) progress(engine);
    return engine.outcome();
}

}  // namespace nvx::platform::transfer
