// The production event loop keeps the same contract as the virtual one, on
// real time, and stays asleep while ticks are held.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include "gui/QtEventLoop.h"
#include "support/EventLoopContract.h"

using nvx::gui::QtEventLoop;
using nvx::platform::Timer;

namespace {

// Runs Qt's loop for a while, as the application (or a dialog's own loop)
// would.
void runQt(int ms) {
    QEventLoop wait;
    QTimer::singleShot(ms, &wait, &QEventLoop::quit);
    wait.exec();
}

struct QtDriver {
    QtEventLoop loop;
    void letTimePass(int ms) { runQt(ms); }
};

}  // namespace

namespace nvx::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventLoopContract, QtDriver);
}  // namespace nvx::test

// A dialog's own loop running inside a tick, with another timer long overdue:
// the loop arms nothing until the tick ends instead of waking at once, over
// and over, to find the tick still running.
TEST(QtEventLoop, AnOverdueTimerDoesNotWakeTheLoopWhileTicksAreHeld) {
    for (const bool modal : {false, true}) {
        SCOPED_TRACE(modal ? "box holds the loop" : "nested loop in a tick");
        QtEventLoop loop;
        Timer boxer(loop, "boxer", 5), other(loop, "other", 5);
        int64_t wakeupsUnderBox = -1;
        boxer.setOnTick([&] {
            boxer.stop();
            if (modal) loop.enterModal();
            const int64_t before = loop.wakeups();
            runQt(200);
            wakeupsUnderBox = loop.wakeups() - before;
            if (modal) loop.leaveModal();
        });
        int others = 0;
        other.setOnTick([&] { ++others; });
        boxer.start();
        other.start();
        while (wakeupsUnderBox < 0 || others == 0) runQt(10);
        EXPECT_LE(wakeupsUnderBox, 1);
    }
}

// The windows render after program code ran and only then: a tick, a posted
// function and a wait say so; a loop with nothing to do says nothing.
TEST(QtEventLoop, SaysWhenProgramCodeRan) {
    QtEventLoop loop;
    int ran = 0;
    QObject::connect(&loop, &QtEventLoop::ran, [&] { ++ran; });
    runQt(100);
    EXPECT_EQ(ran, 0) << "idle";

    Timer tick(loop, "tick", 5);
    int ticks = 0;
    tick.setOnTick([&] {
        ++ticks;
        tick.stop();
    });
    tick.start();
    while (ticks == 0) runQt(10);
    EXPECT_EQ(ran, 1) << "a tick";

    loop.post([] {});
    runQt(50);
    EXPECT_EQ(ran, 2) << "a posted function";

    loop.sleep(1);
    EXPECT_EQ(ran, 3) << "a wait";
    runQt(100);
    EXPECT_EQ(ran, 3) << "idle again";
}
