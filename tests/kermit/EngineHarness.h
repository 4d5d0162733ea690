// Two Kermit engines talking over an in-memory wire on virtual time. The
// wire can drop and corrupt bytes from a seeded generator, or go dead, so
// a failure repeats exactly.
#pragma once

#include <map>
#include <random>
#include <string>

#include "platform/transfer/kermit/Engine.h"
#include "support/KermitMemoryFiles.h"

namespace nvx::test {

using namespace nvx::platform::kermit;

// One direction of the line.
struct Wire {
    double dropRate = 0, corruptRate = 0;
    bool dead = false;
    int swallow = 0;  // lose everything in this many more passes
    // A line of 7 data bits whose parity bit arrives as a set 8th bit.
    bool eighthBitSet = false;

    std::mt19937 rng{1};
    std::string seen;  // everything put on the wire, before faults
    std::string pass(const std::string& in) {
        seen += in;
        if (dead) return {};
        if (swallow > 0) {
            --swallow;
            return {};
        }
        std::uniform_real_distribution<double> u(0, 1);
        std::string out;
        for (char c : in) {
            if (u(rng) < dropRate) continue;
            if (u(rng) < corruptRate) c = static_cast<char>(c ^ (1 << (rng() % 8)));
            if (eighthBitSet) c = static_cast<char>(c | 0x80);
            out += c;
        }
        return out;
    }
};

struct EnginePair {
    EnginePair(const Settings& senderSettings, const Settings& receiverSettings, std::string name,
               std::string data)
        : sender(Role::Send, senderSettings),
          receiver(Role::Receive, receiverSettings),
          source(std::move(name), std::move(data)) {
        sender.setSource(&source);
        receiver.setSink(&sink);
    }

    // Runs until both engines finish or `limitMs` of virtual time passed.
    // `onStep` may intervene (abort one side) at any step.
    template <typename F>
    void run(int64_t limitMs, F onStep) {
        receiver.start(now);
        sender.start(now);
        while (now < limitMs && !(sender.finished() && receiver.finished())) {
            onStep(*this);
            bool moved = false;
            const std::string s = sender.takeOutput();
            if (!s.empty()) {
                moved = true;
                sender.written(now);
                receiver.receive(toReceiver.pass(s), now);
            }
            const std::string r = receiver.takeOutput();
            if (!r.empty()) {
                moved = true;
                receiver.written(now);
                sender.receive(toSender.pass(r), now);
            }
            if (!moved) {
                int64_t due = -1;
                for (const Engine* e : {&sender, &receiver}) {
                    const int64_t d = e->nextDeadline();
                    if (d >= 0 && (due < 0 || d < due)) due = d;
                }
                if (due < 0) break;  // nobody waits for anything
                now = std::max(now + 1, due);
            } else {
                ++now;
            }
            sender.tick(now);
            receiver.tick(now);
        }
    }
    void run(int64_t limitMs = 3'600'000) {
        run(limitMs, [](EnginePair&) {});
    }

    Engine sender, receiver;
    MemorySource source;
    MemorySink sink;
    Wire toReceiver, toSender;
    int64_t now = 0;
};

// Seeded test data with long runs (for repeat counts) and every byte value.
inline std::string testData(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string d;
    while (d.size() < n) {
        if (rng() % 8 == 0) {
            d.append(std::min<size_t>(rng() % 200 + 1, n - d.size()), static_cast<char>(rng()));
        } else {
            d += static_cast<char>(rng());
        }
    }
    return d;
}

}  // namespace nvx::test
