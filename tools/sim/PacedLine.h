// The cycler's side of a serial line as the computer sees it: bytes leave at
// the line's bit rate (8N1, ten bits a byte) and are handed over in small
// pieces at random split points, the way a UART and a USB adapter pass them
// on. A reply written in one go thus reaches the program a few bytes at a
// time, and a reader that takes what is waiting gets part of a line.
//
// It runs on the owner's clock (SimClock): in-process on virtual time, in
// nvx-cycler-sim in real time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/CyclerSim.h"

namespace nvx::sim {

struct Pacing {
    int baud = 0;  // bit rate; 0 = bytes leave at once
    // Size of each piece handed over, chosen at random in [chunkMin,
    // chunkMax]; 0 = everything that has arrived so far in one piece.
    int chunkMin = 0;
    int chunkMax = 0;
    uint64_t seed = 1;  // same seed, same split points
    bool active() const { return baud > 0 || chunkMax > 0; }
};

// The other direction of the same line: what the computer writes reaches
// the cycler at the same bit rate, byte by byte as a UART takes it in.
Pacing inbound(const Pacing& pacing);

// "MIN-MAX" or "N" -> chunk sizes; nullopt for anything else (sizes 1 to
// 4096, MIN <= MAX).
std::optional<std::pair<int, int>> parseChunk(std::string_view text);

class PacedLine : public std::enable_shared_from_this<PacedLine> {
public:
    using Sink = std::function<void(const std::string& bytes)>;
    // Made shared: pieces already scheduled on the clock hold it weakly.
    static std::shared_ptr<PacedLine> make(Pacing pacing, SimClock clock, Sink sink);

    void send(std::string_view bytes);
    // Bytes written and not yet handed over.
    size_t inFlight() const { return m_bytes.size(); }
    // Whatever is still on its way is lost (the line was dropped).
    void clear();

private:
    PacedLine(Pacing pacing, SimClock clock, Sink sink);
    void scheduleNext();
    void handOver();
    int64_t nowUs() const { return m_clock.nowMs() * 1000; }
    size_t nextChunk();

    Pacing m_pacing;
    SimClock m_clock;
    Sink m_sink;
    std::deque<char> m_bytes;
    std::deque<int64_t> m_arrivedUs;  // when each byte's stop bit is done
    int64_t m_lineFreeUs = 0;
    size_t m_chunk = 0;  // size of the piece being gathered (0: none chosen)
    bool m_scheduled = false;
    uint64_t m_rng;
};

}  // namespace nvx::sim
