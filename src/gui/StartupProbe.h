// Start-up measurement: with NVX_STARTUP_PROBE set in the environment, the
// program writes "mapped <ns> <cpu-ns>" on standard output when its first
// window is exposed on the display, <ns> being the monotonic clock in
// nanoseconds (CLOCK_MONOTONIC on Linux) and <cpu-ns> the processor time the
// process has used so far (all its threads; -1 where the system does not
// tell), so a benchmark that started it can tell how long the window took,
// and how much of that was work rather than waiting on a loaded machine.
// With NVX_STARTUP_PROBE=exit the program then leaves its event loops (the
// main one and any dialog's), as a smoke test of start-up and shutdown
// where no one is there to close the window. Header-only: the start-up
// benchmark's plain Qt program uses the same probe.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace nvx::gui {

class StartupProbe : public QObject {
public:
    using QObject::QObject;

    // Installs the probe when the environment asks for it.
    static void installIfAsked() {
        if (!qEnvironmentVariableIsSet("NVX_STARTUP_PROBE")) return;
        auto* probe = new StartupProbe(QCoreApplication::instance());
        probe->m_exit = qgetenv("NVX_STARTUP_PROBE") == "exit";
        QCoreApplication::instance()->installEventFilter(probe);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            long long cpu = -1;
#if defined(CLOCK_PROCESS_CPUTIME_ID)
            timespec used{};
            if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0)
                cpu = static_cast<long long>(used.tv_sec) * 1000000000LL + used.tv_nsec;
#endif
            std::printf("mapped %lld %lld\n",
                        static_cast<long long>(std::chrono::nanoseconds(now).count()), cpu);
            std::fflush(stdout);
            QCoreApplication::instance()->removeEventFilter(this);
            if (m_exit) {
                // Leaves every event loop, also those of dialogs still to come.
                auto* leave = new QTimer(this);
                connect(leave, &QTimer::timeout, [] { QCoreApplication::exit(0); });
                leave->start(50);
            }
        }
        return false;
    }

private:
    bool m_exit = false;
};

}  // namespace nvx::gui
