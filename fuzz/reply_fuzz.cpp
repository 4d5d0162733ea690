// The reply line reader: bytes in, in ticks of changing length and at
// changing times, whole lines out. The first byte sets how the rest is cut
// into ticks, the second how far apart the ticks are. What the reader gives
// out, followed by what it still holds, is exactly what came in: nothing
// lost, doubled or reordered. A piece that says it ends a line ends with CR
// or LF; only a piece that begins a line and ends it, or that the hold
// released whole, can be classed; a piece without a line end is given out
// only after the line has been quiet for the hold time or has reached its
// greatest length.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/CommandChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nvx::link::ReplyLines;
    if (size < 2) return 0;
    const size_t cut = data[0] % 16 + 1;
    const int64_t gapMs = (data[1] % 8) * 250;  // 0 .. 1750 ms between ticks
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    ReplyLines lines;
    std::string out;
    int64_t now = 0;
    int64_t lastFeedMs = 0;
    auto check = [&](const std::vector<ReplyLines::Piece>& pieces) {
        for (const auto& p : pieces) {
            if (p.bytes.empty()) std::abort();
            const char last = p.bytes.back();
            if (p.ended && last != '\r' && last != '\n') std::abort();
            // A quiet line is a whole reply without its line end: it may be
            // classed too, but only when the hold released it, never when
            // the length limit cut it.
            if (p.classable() && !(p.lineStart && (p.ended || p.quiet))) std::abort();
            if (p.quiet && (p.ended || now - lastFeedMs < ReplyLines::kPartialHoldMs)) std::abort();
            if (!p.ended && now - lastFeedMs < ReplyLines::kPartialHoldMs &&
                p.bytes.size() < ReplyLines::kMaxLineBytes)
                std::abort();
            out += p.bytes;
        }
    };
    for (size_t at = 0, tick = 0; at < bytes.size(); ++tick) {
        const size_t n = std::min(bytes.size() - at, tick % cut + 1);
        lines.feed(bytes.substr(at, n), now);
        lastFeedMs = now;
        at += n;
        check(lines.take(now));
        now += gapMs;
    }
    // Long after the last byte everything held is given out.
    now += ReplyLines::kPartialHoldMs;
    check(lines.take(now));
    if (lines.holding()) std::abort();
    if (out != bytes) std::abort();
    return 0;
}
