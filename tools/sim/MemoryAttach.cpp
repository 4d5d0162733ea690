// Glue between the simulated cycler, the in-memory port and the virtual clock.
#include "sim/MemoryAttach.h"

namespace nvx::sim {

SimClock virtualClock(platform::VirtualEventLoop& loop) {
    SimClock clock;
    clock.nowMs = [&loop] { return loop.nowMs(); };
    clock.schedule = [&loop](int64_t delayMs, std::function<void()> fn) {
        loop.callAfter(delayMs, std::move(fn));
    };
    return clock;
}

void attachToMemoryPort(CyclerSim& sim, platform::MemoryPortBackend& ports, int port,
                        platform::VirtualEventLoop& loop, int latencyMs) {
    sim.setOutput([&ports, port](const std::string& bytes) { ports.deliver(port, bytes); });
    ports.attach(port, [&sim, &loop, latencyMs](const std::string& bytes) {
        loop.callAfter(latencyMs, [&sim, bytes] { sim.receive(bytes); });
    });
}

}  // namespace nvx::sim
