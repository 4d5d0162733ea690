// Real-time pump for a transfer engine (see Runner.h).
#include "platform/transfer/Runner.h"

#include <algorithm>
#include <chrono>

namespace nvx::platform::transfer {

int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool LineChannel::write(const std::string& bytes) {
    size_t done = 0;
    // A slow line takes long for a big burst: give up only when it stops
    // taking bytes at all.
    int64_t giveUp = steadyNowMs() + 10000;
    while (done < bytes.size()) {
        const size_t n = m_device.write(bytes.data() + done, bytes.size() - done, 100);
        if (m_device.lost()) return false;
        if (n > 0) {
            done += n;
            giveUp = steadyNowMs() + 10000;
        } else if (steadyNowMs() > giveUp) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr int64_t kAheadMs = 200;     // most line time written ahead of the line
constexpr int64_t kQuietMs = 250;     // after an abort: the peer has stopped talking
// After an abort: the longest wait for the peer. Half a second leaves a
// loaded machine the other half to end the program within a second.
constexpr int64_t kAbortMaxMs = 500;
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
