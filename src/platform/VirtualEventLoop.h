// The event loop on virtual time, for tests and in-process simulation.
//
// Nothing here reads the wall clock. A test moves time on with advance();
// timer ticks and "world" events (what a simulated cycler or peer does)
// run in time order. sleep() moves the clock too, but runs only world
// events: the program is blocked, the outside world is not.
#pragma once

#include <deque>
#include <functional>
#include <map>

#include "platform/EventLoop.h"

namespace nvx::platform {

class VirtualEventLoop : public EventLoop {
public:
    int64_t nowMs() const override { return m_now; }
    void sleep(int ms) override;
    void doEvents() override;
    void post(std::function<void()> fn) override { m_posted.push_back(std::move(fn)); }

    // Schedule something the outside world does at time `atMs` (runs even
    // while the program sleeps).
    void callAt(int64_t atMs, std::function<void()> fn);
    void callAfter(int64_t delayMs, std::function<void()> fn) {
        callAt(m_now + delayMs, std::move(fn));
    }

    // Let `ms` of virtual time pass with the program idle: world events,
    // posted events and timer ticks run in time order.
    void advance(int64_t ms);
    // Advance until `done()` holds or `limitMs` has passed; returns done().
    bool advanceUntil(const std::function<bool()>& done, int64_t limitMs, int64_t stepMs = 10);

    // Count of sleep() calls and their total, so tests can check waits.
    int64_t sleptMs() const { return m_slept; }

private:
    void runWorldUntil(int64_t t);
    void runPosted();
    int64_t m_now = 0;
    int64_t m_slept = 0;
    uint64_t m_seq = 0;
    std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> m_world;
    std::deque<std::function<void()>> m_posted;
};

}  // namespace nvx::platform
