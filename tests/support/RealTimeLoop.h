// An event loop on the wall clock for end-to-end tests, without Qt: the
// command-line programs' own loop. sleep() blocks the calling thread for
// real; ticks run only inside doEvents() and runUntil(), which a test calls
// from its own thread in place of the program's window loop.
#pragma once

#include "platform/SteadyEventLoop.h"

namespace nvx::test {

using RealTimeLoop = platform::SteadyEventLoop;

}  // namespace nvx::test
