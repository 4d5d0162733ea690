/*
 * Keeps its own clock in m_now and moves it only when a due event or the end of a wait calls for
 * it. World events wait in a map ordered by time, posted functions in a queue, timers in the base
 * class. advance() jumps from one due time to the next and at each stop runs them in that order.
 */
#include "platform/VirtualEventLoop.h"

namespace nvx::platform {

void VirtualEventLoop::callAt(int64_t atMs, std::function<void()> fn) {
    // A time already past becomes now. The sequence number in the key keeps events of equal time
    // in the order they were scheduled.
    if (atMs < m_now) atMs = m_now;
    m_world.emplace(std::make_pair(atMs, m_seq++), std::move(fn));
}

void VirtualEventLoop::runWorldUntil(int64_t t) {
    while (!m_world.empty() && m_world.begin()->first.first <= t) {
        auto it = m_world.begin();
        if (it->first.first > m_now) m_now = it->first.first;
        // Taken out of the map before the call, because the event may schedule others or sleep,
        // which enters this loop again.
        auto fn = std::move(it->second);
        m_world.erase(it);
        fn();
    }
    if (t > m_now) m_now = t;
}

void VirtualEventLoop::sleep(int ms) {
    if (ms < 0) ms = 0;
    m_slept += ms;
    runWorldUntil(m_now + ms);
}

void VirtualEventLoop::runPosted() {
    while (!m_posted.empty()) {
        auto fn = std::move(m_posted.front());
        m_posted.pop_front();
        fn();
    }
}

void VirtualEventLoop::doEvents() {
    runWorldUntil(m_now);
    runPosted();
    fireDueTimers(m_now);
}

void VirtualEventLoop::advance(int64_t ms) {
    const int64_t end = m_now + ms;
    runWorldUntil(m_now);
    runPosted();
    fireDueTimers(m_now);
    for (;;) {
        int64_t next = end;
        if (!m_world.empty() && m_world.begin()->first.first < next)
            next = m_world.begin()->first.first;
        // Held ticks (inside a tick, under a modal dialog) cannot fire, so
        // their due times do not stop the clock.
        const int64_t due = (inTick() || inModal()) ? -1 : earliestDue();
        if (due >= 0 && due < next) next = due;
        if (next < m_now) next = m_now;
        runWorldUntil(next);
        runPosted();
        fireDueTimers(m_now);
        if (m_now >= end) {
            // Anything that became due at exactly `end` has run.
            break;
        }
    }
}

bool VirtualEventLoop::advanceUntil(const std::function<bool()>& done, int64_t limitMs,
                                    int64_t stepMs) {
    const int64_t end = m_now + limitMs;
    while (!done() && m_now < end) advance(stepMs);
    return done();
}

}  // namespace nvx::platform
