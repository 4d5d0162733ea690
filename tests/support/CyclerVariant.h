// The simulated cycler with what its documents leave open answered another
// way: a different identification, an answer to the boot-mode query while
// it runs, identification answers lost on the line. It sits between the
// simulator and the in-memory port, on the virtual clock.
#pragma once

#include <memory>
#include <string>

#include "platform/MemoryPort.h"
#include "platform/VirtualEventLoop.h"
#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "sim/PacedLine.h"

namespace nvx::test {

struct CyclerVariant {
    // Said instead of the simulator's identification (without line end);
    // empty: the simulator's own.
    std::string identification{};
    // What a running cycler answers to "FLASH?" (with its line end); empty:
    // nothing, as the simulator does.
    std::string runningFlashAnswer{};
    // This many identification answers are lost on the line.
    int lostIdentifications = 0;
};

inline void attachVariant(sim::CyclerSim& sim, const CyclerVariant& variant,
                          platform::MemoryPortBackend& ports, int port,
                          platform::VirtualEventLoop& loop, const sim::Pacing& pacing = {}) {
    auto state = std::make_shared<CyclerVariant>(variant);
    std::function<void(const std::string&)> deliver = [&ports, port](const std::string& bytes) {
        ports.deliver(port, bytes);
    };
    if (pacing.active()) {
        auto line = sim::PacedLine::make(pacing, sim::virtualClock(loop), deliver);
        deliver = [line](const std::string& bytes) { line->send(bytes); };
    }
    sim.setOutput([&sim, state, deliver](const std::string& bytes) {
        std::string out = bytes;
        const std::string own = sim.identification();
        const size_t at = out.find(own);
        if (at != std::string::npos) {
            if (state->lostIdentifications > 0) {
                --state->lostIdentifications;
                return;
            }
            if (!state->identification.empty()) out.replace(at, own.size(), state->identification);
        }
        deliver(out);
    });
    ports.attach(port, [&sim, &loop, state, deliver](const std::string& bytes) {
        loop.callAfter(0, [&sim, state, deliver, bytes] {
            sim.receive(bytes);
            if (!state->runningFlashAnswer.empty() && !sim.bootMode() &&
                bytes.rfind("FLASH?", 0) == 0)
                deliver(state->runningFlashAnswer);
        });
    });
}

}  // namespace nvx::test
