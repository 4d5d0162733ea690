// The virtual-time event loop: ticks in order, blocking waits, no nesting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/VirtualEventLoop.h"

using nvx::platform::Timer;
using nvx::platform::VirtualEventLoop;

TEST(VirtualEventLoop, TicksFireInTimeOrderAtTheirIntervals) {
    VirtualEventLoop loop;
    std::vector<std::string> log;
    Timer fast(loop, "fast", 40), slow(loop, "slow", 100);
    fast.setOnTick([&] { log.push_back("f" + std::to_string(loop.nowMs())); });
    slow.setOnTick([&] { log.push_back("s" + std::to_string(loop.nowMs())); });
    fast.start();
    slow.start();
    loop.advance(200);
    EXPECT_EQ(log, (std::vector<std::string>{"f40", "f80", "s100", "f120", "f160", "f200", "s200"}));
}

TEST(VirtualEventLoop, SleepBlocksTicksAndALateTickFiresOnce) {
    VirtualEventLoop loop;
    int ticks = 0;
    Timer t(loop, "t", 40);
    t.setOnTick([&] { ++ticks; });
    t.start();
    bool worldRan = false;
    loop.callAt(500, [&] { worldRan = true; });
    loop.sleep(1000);  // 25 intervals pass while blocked
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(worldRan);
    loop.doEvents();
    EXPECT_EQ(ticks, 1);
    loop.advance(40);
    EXPECT_EQ(ticks, 2);
}

TEST(VirtualEventLoop, TicksNeverNestAndStartingCountsAfresh) {
    VirtualEventLoop loop;
    Timer outer(loop, "outer", 100), inner(loop, "inner", 10);
    int innerTicks = 0;
    bool nested = false;
    inner.setOnTick([&] {
        ++innerTicks;
        if (loop.inTick() && innerTicks > 1000) nested = true;
    });
    outer.setOnTick([&] {
        loop.sleep(50);
        loop.doEvents();  // inside a tick: no other tick may start
        EXPECT_EQ(innerTicks, 0);
        outer.stop();
    });
    outer.start();
    loop.advance(100);
    inner.start();
    loop.advance(9);
    EXPECT_EQ(innerTicks, 0);
    loop.advance(1);
    EXPECT_EQ(innerTicks, 1);
    EXPECT_FALSE(nested);
}
