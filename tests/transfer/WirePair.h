// Two transfer engines talking over an in-memory line on virtual time. Each
// direction can drop and corrupt bytes from a seeded generator and hold
// them for a latency, so a failure repeats exactly.
#pragma once

#include <algorithm>
#include <deque>
#include <random>
#include <string>

#include "platform/transfer/Engine.h"
#include "support/Files.h"

namespace nvx::test {

struct FaultyWire {
    double dropRate = 0, corruptRate = 0;
    int latencyMs = 0;
    bool dead = false;
    std::mt19937 rng{1};
    std::deque<std::pair<int64_t, std::string>> inFlight;  // due time, bytes
    int64_t carried = 0;                                   // bytes put on the wire

    void put(const std::string& in, int64_t now) {
        carried += static_cast<int64_t>(in.size());
        if (dead || in.empty()) return;
        std::uniform_real_distribution<double> u(0, 1);
        std::string out;
        for (char c : in) {
            if (u(rng) < dropRate) continue;
            if (u(rng) < corruptRate) c = static_cast<char>(c ^ (1 << (rng() % 8)));
            out += c;
        }
        if (!out.empty()) inFlight.emplace_back(now + latencyMs, out);
    }
    std::string due(int64_t now) {
        std::string out;
        while (!inFlight.empty() && inFlight.front().first <= now) {
            out += inFlight.front().second;
            inFlight.pop_front();
        }
        return out;
    }
    int64_t nextDue() const { return inFlight.empty() ? -1 : inFlight.front().first; }
};

// Runs `a` and `b` until both finish or `limitMs` of virtual time passed.
// `onStep` may intervene (abort one side) before every step.
template <typename F>
void runPair(platform::transfer::Engine& a, platform::transfer::Engine& b, FaultyWire& aToB,
             FaultyWire& bToA, int64_t& now, int64_t limitMs, F onStep) {
    b.start(now);
    a.start(now);
    while (now < limitMs && !(a.finished() && b.finished())) {
        onStep();
        for (auto [from, wire] : {std::pair{&a, &aToB}, std::pair{&b, &bToA}}) {
            const std::string out = from->takeOutput();
            if (out.empty()) continue;
            wire->put(out, now);
            from->written(now);
        }
        const std::string toB = aToB.due(now), toA = bToA.due(now);
        if (!toB.empty()) b.receive(toB, now);
        if (!toA.empty()) a.receive(toA, now);
        if (!toA.empty() || !toB.empty()) continue;
        int64_t next = -1;
        for (int64_t d : {a.nextDeadline(), b.nextDeadline(), aToB.nextDue(), bToA.nextDue()})
            if (d >= 0 && (next < 0 || d < next)) next = d;
        if (next < 0) break;  // nobody waits for anything
        now = std::max(now + 1, next);
        a.tick(now);
        b.tick(now);
    }
}

}  // namespace nvx::test
