// The program's one event loop and its timers.
//
// Every periodic activity of the system (the service screen's six timers,
// the start screen's, the wizard's, the transfer poll) is a Timer on this
// loop. Two ways of waiting exist, and they differ on purpose:
//   sleep(ms)  - a blocking wait: no program timer ticks and no user input is
//                handled while it lasts. A tick that fell due meanwhile fires
//                once afterwards, never as a burst.
//   doEvents() - lets pending window events and due ticks run, then returns.
// Ticks never nest: while one tick runs, no other tick starts, even if the
// running tick calls doEvents().
// While a modal dialog waits for the user (enterModal/leaveModal around it),
// no program timer ticks either; a tick that fell due fires once when the
// dialog closes.
//
// The production loop runs on Qt; the test loop runs on virtual time, so a
// test of a 15-second behaviour takes microseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nvx::platform {

class EventLoop;

// A periodic timer with an interval in milliseconds and an on/off switch.
// Switching it on counts the interval afresh from that moment; switching on
// a timer that is on already does not restart its count.
class Timer {
public:
    Timer(EventLoop& loop, std::string name, int intervalMs);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    const std::string& name() const { return m_name; }
    int interval() const { return m_interval; }
    void setInterval(int ms);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    void start() { setEnabled(true); }
    void stop() { setEnabled(false); }
    void setOnTick(std::function<void()> fn) { m_onTick = std::move(fn); }

    // Used by loop implementations.
    int64_t nextDue() const { return m_nextDue; }
    void fire();

private:
    EventLoop& m_loop;
    std::string m_name;
    int m_interval;
    bool m_enabled = false;
    int64_t m_nextDue = 0;
    std::function<void()> m_onTick;
    friend class EventLoop;
};

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Milliseconds on the loop's monotonic clock.
    virtual int64_t nowMs() const = 0;
    // Blocking wait (no ticks, no input).
    virtual void sleep(int ms) = 0;
    // Run pending window events and due ticks.
    virtual void doEvents() = 0;
    // Queue a function to run on the loop soon (as a window event would).
    virtual void post(std::function<void()> fn) = 0;

    bool inTick() const { return m_tickDepth > 0; }
    // A modal dialog opens or closes (calls nest). Dialog implementations
    // that wait for the user call these around the wait.
    void enterModal();
    void leaveModal();
    bool inModal() const { return m_modalDepth > 0; }
    // True while a blocking wait (sleep) is under way.
    virtual bool blocking() const { return false; }
    const std::vector<Timer*>& timers() const { return m_timers; }

protected:
    // Fire every enabled timer that is due at `now`, earliest first, once
    // each. Returns true when any fired. Does nothing inside a tick or
    // under a modal dialog.
    bool fireDueTimers(int64_t now);
    // Earliest due time of an enabled timer, or -1.
    int64_t earliestDue() const;
    // Hooks for implementations that must arm real timers.
    virtual void timerChanged(Timer&) {}
    // Called when the last modal dialog has closed.
    virtual void modalEnded() {}

private:
    friend class Timer;
    void add(Timer* t) { m_timers.push_back(t); }
    void remove(Timer* t);
    std::vector<Timer*> m_timers;
    int m_tickDepth = 0;
    int m_modalDepth = 0;
};

}  // namespace nvx::platform
