// Runs a simulated cycler in-process: on an in-memory port, on the virtual
// clock.
//
//   VirtualEventLoop loop;
//   MemoryPortBackend ports;
//   CyclerSim sim({.model = Model::Helion}, virtualClock(loop));
//   attachToMemoryPort(sim, ports, 1, loop);
//
// What the program writes to port 1 reaches the cycler `latencyMs` later as
// a world event (so it is handled even while the program sleeps, and never
// inside the program's own write call); what the cycler writes lands in the
// port's receive buffer.
#pragma once

#include "platform/MemoryPort.h"
#include "platform/VirtualEventLoop.h"
#include "sim/CyclerSim.h"

namespace nvx::sim {

// A clock for the simulator on the virtual event loop.
SimClock virtualClock(platform::VirtualEventLoop& loop);

void attachToMemoryPort(CyclerSim& sim, platform::MemoryPortBackend& ports, int port,
                        platform::VirtualEventLoop& loop, int latencyMs = 0);

}  // namespace nvx::sim
