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
#include "sim/HayesModem.h"
#include "sim/PacedLine.h"

namespace nvx::sim {

// A clock for the simulator on the virtual event loop.
SimClock virtualClock(platform::VirtualEventLoop& loop);

// With `pacing`, what the cycler writes reaches the port at the line's bit
// rate and in pieces (sim/PacedLine.h), on the virtual clock; with a bit
// rate, what the program writes reaches the cycler at that rate too.
void attachToMemoryPort(CyclerSim& sim, platform::MemoryPortBackend& ports, int port,
                        platform::VirtualEventLoop& loop, int latencyMs = 0,
                        const Pacing& pacing = {});

// The same with a simulated modem between the port and the cycler: the
// program talks to the modem, which passes bytes to the cycler while a call
// is up. Closing the port drops DTR.
void attachThroughModem(HayesModem& modem, CyclerSim& sim, platform::MemoryPortBackend& ports,
                        int port, platform::VirtualEventLoop& loop, int latencyMs = 0,
                        const Pacing& pacing = {});

}  // namespace nvx::sim
