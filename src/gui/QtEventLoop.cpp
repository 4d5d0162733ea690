#include "gui/QtEventLoop.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace nvx::gui {

QtEventLoop::QtEventLoop() {
    m_clock.start();
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, [this] { onTimeout(); });
}

void QtEventLoop::arm() {
    // Ticks are held: whoever ends the hold (the wait, the tick, the dialog)
    // arms again. Arming now would wake at once and find nothing to do, over
    // and over.
    if (m_sleeping || inTick() || inModal()) {
        m_wake.stop();
        return;
    }
    const int64_t due = earliestDue();
    if (due < 0) {
        m_wake.stop();
        return;
    }
    const int64_t wait = std::max<int64_t>(0, due - nowMs());
    m_wake.start(static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
}

void QtEventLoop::onTimeout() {
    ++m_wakeups;
    const bool fired = !m_sleeping && fireDueTimers(nowMs());
    arm();
    if (fired) emit ran();
}

void QtEventLoop::sleep(int ms) {
    emit ran();
    ++m_sleeping;
    m_wake.stop();
    if (ms > 0) {
        // Paint and housekeeping only: no input, no program ticks. The
        // nested loop sleeps in the window system's wait until the end of
        // the wait or a window event.
        QEventLoop wait;
        QTimer end;
        end.setSingleShot(true);
        end.setTimerType(Qt::PreciseTimer);
        QObject::connect(&end, &QTimer::timeout, &wait, &QEventLoop::quit);
        end.start(ms);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    --m_sleeping;
    arm();
    if (m_sleeping == 0) emit waitEnded();
}

void QtEventLoop::doEvents() {
    emit ran();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!m_sleeping) fireDueTimers(nowMs());
    arm();
}

void QtEventLoop::post(std::function<void()> fn) {
    QTimer::singleShot(0, this, [this, fn = std::move(fn)] {
        fn();
        emit ran();
    });
}

}  // namespace nvx::gui
