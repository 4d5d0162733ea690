// The event loop of the programs without a window (the updater's command
// line): timers on the steady clock, run by runUntil() on the thread that
// calls it. sleep() blocks that thread for real. Functions may be posted
// from any thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/EventLoop.h"

namespace nvx::platform {

class SteadyEventLoop : public EventLoop {
public:
    SteadyEventLoop();
    int64_t nowMs() const override;
    void sleep(int ms) override;
    void doEvents() override;
    void post(std::function<void()> fn) override;

    // Run posted functions and due ticks until `done()` holds (checked at
    // least every 5 ms) or `limitMs` has passed (never when negative);
    // returns done().
    bool runUntil(const std::function<bool()>& done, int64_t limitMs = -1);

private:
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_posted;
};

}  // namespace nvx::platform
