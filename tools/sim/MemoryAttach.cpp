// Glue between the simulated cycler, the in-memory port and the virtual clock.
#include "sim/MemoryAttach.h"

namespace nvx::sim {

// Connects a simulated cycler, directly or through a modem, to an in-memory port, with the delays
// running on one virtual event loop. Bytes written to the port wait for the latency, then pass the
// optional inbound line; bytes for the port pass the optional paced line and are delivered. The
// callbacks built here hold the loop, ports, simulator and modem by reference, so those objects
// must outlive them.
SimClock virtualClock(platform::VirtualEventLoop& loop) {
    SimClock clock;
    clock.nowMs = [&loop] { return loop.nowMs(); };
    clock.schedule = [&loop](int64_t delayMs, std::function<void()> fn) {
        loop.callAfter(delayMs, std::move(fn));
    };
    return clock;
}

namespace {

// The way to the port: at once, or paced.
std::function<void(const std::string&)> toPort(platform::MemoryPortBackend& ports, int port,
                                               platform::VirtualEventLoop& loop,
                                               const Pacing& pacing) {
    auto deliver = [&ports, port](const std::string& bytes) { ports.deliver(port, bytes); };
    if (!pacing.active()) return deliver;
    // The returned function owns the line. Timers hold it only weakly, so the line lives as long
    // as a copy of that function does.
    auto line = PacedLine::make(pacing, virtualClock(loop), deliver);
    return [line](const std::string& bytes) { line->send(bytes); };
}

// The way from the port: at once, or byte by byte at the line's bit rate.
std::function<void(const std::string&)> fromPort(std::function<void(const std::string&)> to,
                                                 platform::VirtualEventLoop& loop,
                                                 const Pacing& pacing) {
    // Only the bit rate counts in this direction: with baud 0 and chunkMax 8, output to the port
    // is split but input passes straight through.
    if (pacing.baud <= 0) return to;
    auto line = PacedLine::make(inbound(pacing), virtualClock(loop), std::move(to));
    return [line](const std::string& bytes) { line->send(bytes); };
}

}  // namespace

void attachToMemoryPort(CyclerSim& sim, platform::MemoryPortBackend& ports, int port,
                        platform::VirtualEventLoop& loop, int latencyMs, const Pacing& pacing) {
    sim.setOutput(toPort(ports, port, loop, pacing));
    auto in = fromPort([&sim](const std::string& bytes) { sim.receive(bytes); }, loop, pacing);
    ports.attach(port, [in, &loop, latencyMs](const std::string& bytes) {
        // The bytes are captured by copy because the reference is only good during the write call.
        loop.callAfter(latencyMs, [in, bytes] { in(bytes); });
    });
}

void attachThroughModem(HayesModem& modem, CyclerSim& sim, platform::MemoryPortBackend& ports,
                        int port, platform::VirtualEventLoop& loop, int latencyMs,
                        const Pacing& pacing) {
    sim.setOutput([&modem](const std::string& bytes) { modem.fromCycler(bytes); });
    modem.setToCycler([&sim](const std::string& bytes) { sim.receive(bytes); });
    // Pacing applies between modem and port; modem and cycler exchange bytes directly.
    modem.setToComputer(toPort(ports, port, loop, pacing));
    auto in =
        fromPort([&modem](const std::string& bytes) { modem.fromComputer(bytes); }, loop, pacing);
    ports.attach(port, [in, &loop, latencyMs](const std::string& bytes) {
        loop.callAfter(latencyMs, [in, bytes] { in(bytes); });
    });
    // After the bytes written before the close, as on a wire.
    ports.onClosed(port, [&modem, &loop, latencyMs] {
        loop.callAfter(latencyMs, [&modem] { modem.dtrDropped(); });
    });
}

}  // namespace nvx::sim
