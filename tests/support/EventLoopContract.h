// What every event loop promises the program, as one typed test suite. Each
// loop implementation instantiates it with a driver:
//   struct Driver {
//       SomeLoop loop;
//       void letTimePass(int ms);  // the program idle: window events and ticks run
//   };
// Tests compare orders and counts, never durations, so the production loop
// runs them on real time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace nvx::test {

template <typename Driver>
class EventLoopContract : public ::testing::Test {
protected:
    Driver d;
    // Let time pass until `done` holds, in small steps, at most `limitMs`.
    template <typename Pred>
    bool passUntil(Pred done, int limitMs = 5000) {
        for (int spent = 0; !done() && spent < limitMs; spent += 10) d.letTimePass(10);
        return done();
    }
};

TYPED_TEST_SUITE_P(EventLoopContract);

TYPED_TEST_P(EventLoopContract, TicksFireInTheOrderTheyFallDue) {
    auto& loop = this->d.loop;
    std::string log;
    platform::Timer fast(loop, "fast", 40), slow(loop, "slow", 100);
    fast.setOnTick([&] { log += 'f'; });
    slow.setOnTick([&] { log += 's'; });
    fast.start();
    slow.start();
    ASSERT_TRUE(this->passUntil([&] { return log.size() >= 5; }));
    EXPECT_EQ(log.substr(0, 5), "ffsff");
}

TYPED_TEST_P(EventLoopContract, ABlockingWaitHoldsTicksAndALateTickFiresOnce) {
    auto& loop = this->d.loop;
    int ticks = 0;
    platform::Timer t(loop, "t", 40);
    t.setOnTick([&] { ++ticks; });
    t.start();
    loop.sleep(200);  // several intervals pass while blocked
    EXPECT_EQ(ticks, 0);
    loop.doEvents();
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(this->passUntil([&] { return ticks == 2; }));
}

TYPED_TEST_P(EventLoopContract, TicksNeverNest) {
    auto& loop = this->d.loop;
    platform::Timer outer(loop, "outer", 30), inner(loop, "inner", 5);
    int innerTicks = 0, outerTicks = 0;
    inner.setOnTick([&] { ++innerTicks; });
    outer.setOnTick([&] {
        ++outerTicks;
        inner.start();
        loop.sleep(50);
        loop.doEvents();  // inside a tick: no other tick may start
        this->d.letTimePass(50);
        EXPECT_EQ(innerTicks, 0);
        outer.stop();
    });
    outer.start();
    ASSERT_TRUE(this->passUntil([&] { return innerTicks > 0; }));
    EXPECT_EQ(outerTicks, 1);
}

// A message box opened from a button handler: the user answers before any
// program timer ticks again.
TYPED_TEST_P(EventLoopContract, AModalDialogHoldsTicksAndALateTickFiresOnce) {
    auto& loop = this->d.loop;
    int ticks = 0;
    platform::Timer t(loop, "t", 20);
    t.setOnTick([&] { ++ticks; });
    t.start();
    loop.enterModal();
    this->d.letTimePass(200);
    EXPECT_EQ(ticks, 0);
    loop.leaveModal();
    loop.doEvents();
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(this->passUntil([&] { return ticks == 2; }));
}

// A message box opened inside a tick: neither that timer nor any other ticks
// under it.
TYPED_TEST_P(EventLoopContract, AModalDialogInsideATickHoldsEveryTimer) {
    auto& loop = this->d.loop;
    platform::Timer boxer(loop, "boxer", 20), other(loop, "other", 10);
    int boxes = 0, others = 0, othersUnderBox = -1;
    other.setOnTick([&] { ++others; });
    boxer.setOnTick([&] {
        ++boxes;
        boxer.stop();
        loop.enterModal();
        const int before = others;
        this->d.letTimePass(150);
        othersUnderBox = others - before;
        loop.leaveModal();
    });
    boxer.start();
    other.start();
    ASSERT_TRUE(this->passUntil([&] { return othersUnderBox >= 0 && others > 3; }));
    EXPECT_EQ(othersUnderBox, 0);
    EXPECT_EQ(boxes, 1);
}

REGISTER_TYPED_TEST_SUITE_P(EventLoopContract, TicksFireInTheOrderTheyFallDue,
                            ABlockingWaitHoldsTicksAndALateTickFiresOnce, TicksNeverNest,
                            AModalDialogHoldsTicksAndALateTickFiresOnce,
                            AModalDialogInsideATickHoldsEveryTimer);

}  // namespace nvx::test
