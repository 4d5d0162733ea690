// A serial line's pace and its pieces.
#include "sim/PacedLine.h"

#include <algorithm>
#include <charconv>

namespace nvx::sim {

namespace {

// Delays a byte stream to a bit rate and cuts it into pieces of random size. Sending stamps the
// bytes with their arrival times and arms a timer for the current piece; the timer hands over what
// has arrived and arms the next. At most one timer is pending, and the byte and time queues always
// have the same length. Times are kept in microseconds, although the clock counts milliseconds.
constexpr int kMaxChunk = 4096;

std::optional<int> chunkSize(std::string_view s) {
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 1 || n > kMaxChunk)
        return std::nullopt;
    return n;
}

}  // namespace

std::optional<std::pair<int, int>> parseChunk(std::string_view text) {
    // "8" gives 8 to 8 and "3-8" gives 3 to 8; "-8" and "3-8-9" fail because a part is empty or
    // has characters left over.
    const size_t dash = text.find('-');
    const auto lo = chunkSize(text.substr(0, dash));
    const auto hi = dash == std::string_view::npos ? lo : chunkSize(text.substr(dash + 1));
    if (!lo || !hi || *lo > *hi) return std::nullopt;
    return std::make_pair(*lo, *hi);
}

Pacing inbound(const Pacing& pacing) {
    Pacing in;
    in.baud = pacing.baud;
    in.chunkMin = in.chunkMax = 1;
    return in;
}

std::shared_ptr<PacedLine> PacedLine::make(Pacing pacing, SimClock clock, Sink sink) {
    return std::shared_ptr<PacedLine>(new PacedLine(pacing, std::move(clock), std::move(sink)));
}

PacedLine::PacedLine(Pacing pacing, SimClock clock, Sink sink)
    : m_pacing(pacing), m_clock(std::move(clock)), m_sink(std::move(sink)) {
    // splitmix64 of the seed, never zero.
    uint64_t z = m_pacing.seed + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // A xorshift generator in state zero would stay at zero.
    m_rng = z ? z : 1;
}

size_t PacedLine::nextChunk() {
    if (m_pacing.chunkMax <= 0) return SIZE_MAX;
    m_rng ^= m_rng >> 12;
    m_rng ^= m_rng << 25;
    m_rng ^= m_rng >> 27;
    const uint64_t x = m_rng * 0x2545F4914F6CDD1DULL;
    const int span = m_pacing.chunkMax - m_pacing.chunkMin + 1;
    // For sizes 3 to 8 the span is 6, so the remainder 0 to 5 gives 3 to 8.
    return static_cast<size_t>(m_pacing.chunkMin + static_cast<int>((x >> 33) % span));
}

void PacedLine::send(std::string_view bytes) {
    const int64_t now = nowUs();
    // Ten bits a byte: start, eight data bits, stop.
    const int64_t byteUs = m_pacing.baud > 0 ? 10'000'000 / m_pacing.baud : 0;
    for (const char c : bytes) {
        // At 9600 baud a byte takes 1041 us, so two bytes sent at time 0 arrive at 1041 and 2082;
        // a later send queues behind them.
        m_lineFreeUs = std::max(m_lineFreeUs, now) + byteUs;
        m_bytes.push_back(c);
        m_arrivedUs.push_back(m_lineFreeUs);
    }
    scheduleNext();
}

void PacedLine::clear() {
    m_bytes.clear();
    m_arrivedUs.clear();
    m_chunk = 0;
}

void PacedLine::scheduleNext() {
    if (m_scheduled || m_bytes.empty()) return;
    if (m_chunk == 0) m_chunk = nextChunk();
    // The piece is handed over once its last byte has arrived; a shorter
    // rest goes when the line falls idle after it.
    const size_t n = std::min(m_chunk, m_bytes.size());
    const int64_t dueUs = m_arrivedUs[n - 1];
    // Rounds up to whole milliseconds: 1041 us becomes 2 ms, since a timer at 1 ms would find the
    // byte not yet there.
    const int64_t delayMs = std::max<int64_t>(0, (dueUs - nowUs() + 999) / 1000);
    m_scheduled = true;
    std::weak_ptr<PacedLine> self = weak_from_this();
    m_clock.schedule(delayMs, [self] {
        if (auto line = self.lock()) line->handOver();
    });
}

void PacedLine::handOver() {
    m_scheduled = false;
    const int64_t now = nowUs();
    size_t arrived = 0;
    while (arrived < m_bytes.size() && m_arrivedUs[arrived] <= now) ++arrived;
    const size_t n = std::min(m_chunk, arrived);
    if (n > 0) {
        std::string piece(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(n));
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(n));
        m_arrivedUs.erase(m_arrivedUs.begin(),
                          m_arrivedUs.begin() + static_cast<std::ptrdiff_t>(n));
        // The piece is removed and its size reset before the sink runs, so a sink that calls
        // send() finds consistent queues.
        m_chunk = 0;
        m_sink(piece);
    }
    scheduleNext();
}

}  // namespace nvx::sim
