#include "gui/QtEventLoop.h"

#include <QCoreApplication>
#include <QThread>

namespace nvx::gui {

QtEventLoop::QtEventLoop() {
    m_clock.start();
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, [this] { onTimeout(); });
}

void QtEventLoop::arm() {
    if (m_sleeping) return;  // armed again when the wait ends
    const int64_t due = earliestDue();
    if (due < 0) {
        m_wake.stop();
        return;
    }
    const int64_t wait = std::max<int64_t>(0, due - nowMs());
    m_wake.start(static_cast<int>(std::min<int64_t>(wait, 1 << 30)));
}

void QtEventLoop::onTimeout() {
    if (m_sleeping || inTick()) {
        arm();
        return;
    }
    fireDueTimers(nowMs());
    arm();
}

void QtEventLoop::sleep(int ms) {
    ++m_sleeping;
    m_wake.stop();
    const int64_t end = nowMs() + std::max(ms, 0);
    while (nowMs() < end) {
        // Paint and housekeeping only: no input, no program ticks.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        const int64_t left = end - nowMs();
        if (left > 0) QThread::msleep(static_cast<unsigned long>(std::min<int64_t>(left, 10)));
    }
    --m_sleeping;
    arm();
}

void QtEventLoop::doEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!m_sleeping) fireDueTimers(nowMs());
    arm();
}

void QtEventLoop::post(std::function<void()> fn) {
    QTimer::singleShot(0, this, [fn = std::move(fn)] { fn(); });
}

}  // namespace nvx::gui
