// The virtual-time event loop: exact tick times, and the contract every loop keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/VirtualEventLoop.h"
#include "support/EventLoopContract.h"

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
    EXPECT_EQ(log,
              (std::vector<std::string>{"f40", "f80", "s100", "f120", "f160", "f200", "s200"}));
}

namespace {

struct VirtualDriver {
    VirtualEventLoop loop;
    void letTimePass(int ms) { loop.advance(ms); }
};
}  // namespace

namespace nvx::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, EventLoopContract, VirtualDriver);
}  // namespace nvx::test

TEST(VirtualEventLoop, StartingCountsAfreshAndStartingAgainDoesNot) {
    VirtualEventLoop loop;
    int ticks = 0;
    Timer t(loop, "t", 10);
    t.setOnTick([&] { ++ticks; });
    loop.advance(100);
    t.start();
    loop.advance(9);
    EXPECT_EQ(ticks, 0);
    loop.advance(1);
    EXPECT_EQ(ticks, 1);

    // Started again while it runs (every 4 ms): it still ticks every 10 ms.
    for (int i = 0; i < 25; ++i) {
        t.start();
        loop.advance(4);
    }
    EXPECT_EQ(ticks, 11);
}
