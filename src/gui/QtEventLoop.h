// The program's event loop on Qt.
//
// Program timers are not QTimers of their own: one single-shot QTimer is
// armed for the earliest due program timer, so the loop alone decides when
// ticks run and can hold them back during a blocking wait, a running tick
// or a modal dialog. While ticks are held the QTimer stays off (it is armed
// again when the hold ends), so a dialog waiting for the user costs no CPU.
// sleep() keeps the windows painted but lets no tick and no user input
// through; it sleeps in Qt's own wait until the wait ends or a window event
// arrives.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "platform/EventLoop.h"

namespace nvx::gui {

class QtEventLoop : public QObject, public platform::EventLoop {
    Q_OBJECT
public:
    QtEventLoop();
    int64_t nowMs() const override { return m_clock.elapsed(); }
    void sleep(int ms) override;
    void doEvents() override;
    void post(std::function<void()> fn) override;
    bool blocking() const override { return m_sleeping > 0; }

    // How often the program-timer QTimer has fired (for tests: a held loop
    // must not wake over and over).
    int64_t wakeups() const { return m_wakeups; }

signals:
    // The outermost blocking wait has ended.
    void waitEnded();
    // Program code may have changed the models: ticks ran, a posted
    // function ran, or the program waits or lets events run (having worked
    // before). The windows render after this, never while nothing ran.
    void ran();

protected:
    void timerChanged(platform::Timer&) override { arm(); }
    void modalEnded() override { arm(); }

private:
    void arm();
    void onTimeout();
    QElapsedTimer m_clock;
    QTimer m_wake;
    int m_sleeping = 0;
    int64_t m_wakeups = 0;
};

}  // namespace nvx::gui
