// The program's event loop on Qt.
//
// Program timers are not QTimers of their own: one single-shot QTimer is
// armed for the earliest due program timer, so the loop alone decides when
// ticks run and can hold them back during a blocking wait. sleep() keeps
// the windows painted but lets no tick and no user input through.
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

protected:
    void timerChanged(platform::Timer&) override { arm(); }

private:
    void arm();
    void onTimeout();
    QElapsedTimer m_clock;
    QTimer m_wake;
    int m_sleeping = 0;
};

}  // namespace nvx::gui
