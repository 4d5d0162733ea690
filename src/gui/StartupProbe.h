// Start-up measurement: with NVX_STARTUP_PROBE set in the environment, the
// program writes "mapped <ns> <cpu-ns>" on standard output when its first
// window is exposed on the display, <ns> being CLOCK_MONOTONIC in
// nanoseconds and <cpu-ns> the processor time the process has used so far
// (all its threads), so a benchmark that started it can tell how long the
// window took, and how much of that was work rather than waiting on a
// loaded machine. Header-only:
// the start-up benchmark's plain Qt program uses the same probe.
#pragma once

#include <time.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <cstdio>

namespace nvx::gui {

class StartupProbe : public QObject {
public:
    using QObject::QObject;

    // Installs the probe when the environment asks for it.
    static void installIfAsked() {
        if (qEnvironmentVariableIsSet("NVX_STARTUP_PROBE"))
            QCoreApplication::instance()->installEventFilter(
                new StartupProbe(QCoreApplication::instance()));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            timespec now{}, cpu{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
            std::printf("mapped %lld %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                        static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec);
            std::fflush(stdout);
            QCoreApplication::instance()->removeEventFilter(this);
        }
        return false;
    }
};

}  // namespace nvx::gui
