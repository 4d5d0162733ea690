/*
 * Runs posted functions and timers on the thread that calls doEvents() or runUntil(). post() only
 * queues under the mutex; doEvents() empties that queue in order and then fires the timers that
 * are due. Time counts in milliseconds from construction, so changes to the system clock do not
 * move it.
 */
#include "platform/SteadyEventLoop.h"

#include <algorithm>
#include <thread>

namespace nvx::platform {

SteadyEventLoop::SteadyEventLoop() : m_start(std::chrono::steady_clock::now()) {}

int64_t SteadyEventLoop::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_start)
        .count();
}

void SteadyEventLoop::sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SteadyEventLoop::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back(std::move(fn));
}

void SteadyEventLoop::doEvents() {
    for (;;) {
        std::function<void()> fn;
        {
            // The lock covers only taking the function out, not running it, so a function may
            // itself call post(); what it adds runs in this same pass.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_posted.empty()) break;
            fn = std::move(m_posted.front());
            m_posted.pop_front();
        }
        fn();
    }
    fireDueTimers(nowMs());
}

bool SteadyEventLoop::runUntil(const std::function<bool()>& done, int64_t limitMs) {
    const int64_t end = limitMs < 0 ? -1 : nowMs() + limitMs;
    while (!done() && (end < 0 || nowMs() < end)) {
        doEvents();
        if (done()) break;
        // Wake for the next due tick, but at least every 5 ms.
        const int64_t due = earliestDue();
        // With no timer the wait is 5 ms; a tick due in 2 ms gives 2, and one overdue by 3 gives
        // 0, so the loop goes round at once.
        const int64_t wait = due < 0 ? 5 : std::clamp<int64_t>(due - nowMs(), 0, 5);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    return done();
}

}  // namespace nvx::platform
