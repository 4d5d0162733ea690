// An event loop on the wall clock for end-to-end tests, without Qt.
//
// sleep() blocks the calling thread for real; ticks run only inside
// doEvents() and runUntil(), which a test calls from its own thread in
// place of the program's window loop.
#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include "platform/EventLoop.h"

namespace nvx::test {

class RealTimeLoop : public platform::EventLoop {
public:
    RealTimeLoop();
    int64_t nowMs() const override;
    void sleep(int ms) override;
    void doEvents() override;
    void post(std::function<void()> fn) override { m_posted.push_back(std::move(fn)); }

    // Run posted events and due ticks until `done()` holds or `limitMs` of
    // real time has passed; returns done().
    bool runUntil(const std::function<bool()>& done, int64_t limitMs);

private:
    std::chrono::steady_clock::time_point m_start;
    std::deque<std::function<void()>> m_posted;
};

}  // namespace nvx::test
