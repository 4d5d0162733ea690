// Timer bookkeeping shared by the production and the virtual-time loops.
#include "platform/EventLoop.h"

#include <algorithm>

namespace nvx::platform {

Timer::Timer(EventLoop& loop, std::string name, int intervalMs)
    : m_loop(loop), m_name(std::move(name)), m_interval(intervalMs) {
    m_loop.add(this);
}

Timer::~Timer() { m_loop.remove(this); }

void Timer::setInterval(int ms) {
    m_interval = ms;
    if (m_enabled) m_nextDue = m_loop.nowMs() + std::max(ms, 1);
    m_loop.timerChanged(*this);
}

void Timer::setEnabled(bool on) {
    // Switching on a timer that runs already changes nothing: its count
    // goes on (a watcher started again with every record still ticks at
    // its own pace).
    if (on && m_enabled) return;
    if (on) m_nextDue = m_loop.nowMs() + std::max(m_interval, 1);
    m_enabled = on;
    m_loop.timerChanged(*this);
}

void Timer::fire() {
    // The next tick is one interval after this one; a late tick (after a
    // blocking wait) does not leave a backlog.
    const int64_t now = m_loop.nowMs();
    const int step = std::max(m_interval, 1);
    m_nextDue = (m_nextDue + step > now) ? m_nextDue + step : now + step;
    if (m_onTick) m_onTick();
    m_loop.timerChanged(*this);
}

void EventLoop::remove(Timer* t) {
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), t), m_timers.end());
}

int64_t EventLoop::earliestDue() const {
    int64_t best = -1;
    for (const Timer* t : m_timers)
        if (t->enabled() && (best < 0 || t->nextDue() < best)) best = t->nextDue();
    return best;
}

void EventLoop::enterModal() { ++m_modalDepth; }

void EventLoop::leaveModal() {
    if (m_modalDepth > 0 && --m_modalDepth == 0) modalEnded();
}

bool EventLoop::fireDueTimers(int64_t now) {
    if (m_tickDepth > 0 || m_modalDepth > 0) return false;
    // Snapshot the due timers in order of due time; a tick may switch other
    // timers on or off, so each is checked again just before it fires.
    std::vector<Timer*> due;
    for (Timer* t : m_timers)
        if (t->enabled() && t->nextDue() <= now) due.push_back(t);
    std::stable_sort(due.begin(), due.end(),
                     [](Timer* a, Timer* b) { return a->nextDue() < b->nextDue(); });
    bool any = false;
    for (Timer* t : due) {
        if (std::find(m_timers.begin(), m_timers.end(), t) == m_timers.end()) continue;
        if (!t->enabled() || t->nextDue() > now) continue;
        ++m_tickDepth;
        try {
            t->fire();
        } catch (...) {
            --m_tickDepth;
            throw;
        }
        --m_tickDepth;
        any = true;
    }
    return any;
}

}  // namespace nvx::platform
