/*
 * Runs posted callbacks and due timers on the calling thread, with time counted in milliseconds
 * from construction. runUntil() repeats doEvents() with short sleeps until its condition holds or
 * the limit passes.
 */
#include "support/RealTimeLoop.h"

#include <algorithm>
#include <thread>

namespace nvx::test {

RealTimeLoop::RealTimeLoop() : m_start(std::chrono::steady_clock::now()) {}

int64_t RealTimeLoop::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_start)
        .count();
}

void RealTimeLoop::sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void RealTimeLoop::doEvents() {
    while (!m_posted.empty()) {
        // Off the queue before it runs, so a callback may post another, which runs in this same
        // pass.
        auto fn = std::move(m_posted.front());
        m_posted.pop_front();
        fn();
    }
    fireDueTimers(nowMs());
}

bool RealTimeLoop::runUntil(const std::function<bool()>& done, int64_t limitMs) {
    const int64_t end = nowMs() + limitMs;
    while (!done() && nowMs() < end) {
        doEvents();
        if (done()) break;
        // Wake for the next due tick, but at least every 5 ms.
        const int64_t due = earliestDue();
        // A tick 3 ms away waits 3, one 40 ms away waits 5, an overdue one 0.
        const int64_t wait = due < 0 ? 5 : std::clamp<int64_t>(due - nowMs(), 0, 5);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    return done();
}

}  // namespace nvx::test
