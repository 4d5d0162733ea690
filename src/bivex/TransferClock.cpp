// The Kermit send's rate and time left; see TransferClock.h.
#include "bivex/TransferClock.h"

#include <algorithm>
#include <cstdio>

namespace nvx::bivex {

// Estimates how long a run still takes by dividing the bytes left by the run's average sending
// rate and adding the pauses to come. A run starts with begin; each archive then goes through
// archiveStarted and repeated progress calls, and a pause through pauseStarted, pausing and
// pauseEnded. Finished bytes and finished pause time build up across archives, so the average
// covers the whole run. Both progress and pausing pass their estimate through show, which steadies
// it before the texts are written.
std::string durationText(int64_t ms) {
    const int64_t s = (std::max<int64_t>(ms, 0) + 999) / 1000;  // a started second counts
    char buf[48];
    // Rounding up came first, so 59001 ms is already 60 s here and reads "1 min 00 s". From an
    // hour on, the seconds are dropped: 3725 s reads "1 h 02 min".
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld h %02lld min", static_cast<long long>(s / 3600),
                      static_cast<long long>(s % 3600 / 60));
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%lld min %02lld s", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(s));
    return buf;
}

namespace {
std::string countWord(int n) {
    static const char* words[] = {"zero", "one", "two",   "three", "four",
                                  "five", "six", "seven", "eight", "nine"};
    return n >= 0 && n <= 9 ? words[n] : std::to_string(n);
}
}  // namespace

std::string stepText(int index, int count, const std::string& archive) {
    return "Archive " + countWord(index) + " of " + countWord(count) + " (" + archive + ")";
}

// Everything is reset first; a time left kept from an earlier run would otherwise hold back this
// run's first estimate in show.
void TransferClock::begin(int64_t nowMs, std::vector<int64_t> sizes, std::vector<int> pausesAfterMs,
                          std::vector<std::string> names) {
    *this = TransferClock{};
    m_sizes = std::move(sizes);
    m_pauses = std::move(pausesAfterMs);
    m_names = std::move(names);
    m_startMs = nowMs;
    m_archiveStartMs = nowMs;
}

// The byte count is dropped, not added to the finished total. pauseStarted must have banked the
// previous archive's bytes before this call, or the average loses them.
void TransferClock::archiveStarted(int64_t nowMs, int index) {
    m_index = index;
    m_bytes = 0;
    m_archiveStartMs = nowMs;
}

int64_t TransferClock::rateBytesPerSec(int64_t nowMs) const {
    const int64_t sendingMs = nowMs - m_startMs - m_pausedMs;
    const int64_t bytes = m_doneBytes + m_bytes;
    // Also keeps the division below away from zero or negative time.
    if (sendingMs < 500 || bytes <= 0) return 0;  // too early to tell
    return bytes * 1000 / sendingMs;
}

int64_t TransferClock::laterArchivesBytes() const {
    // Stands in for later archives of unknown size; progress keeps it at the total last reported.
    const int64_t current =
        m_index < static_cast<int>(m_sizes.size()) ? m_sizes[static_cast<size_t>(m_index)] : 0;
    int64_t sum = 0;
    for (size_t i = static_cast<size_t>(m_index) + 1; i < m_sizes.size(); ++i)
        sum += m_sizes[i] > 0 ? m_sizes[i] : current;
    return sum;
}

int64_t TransferClock::laterPausesMs() const {
    int64_t sum = 0;
    // Starts after the current archive, whose own pause the callers add, and leaves out the last
    // archive's. With six archives and index 0 it adds pauses 1 to 4.
    for (size_t i = static_cast<size_t>(m_index) + 1; i < m_pauses.size() && i + 1 < m_sizes.size();
         ++i)
        sum += m_pauses[i];
    return sum;
}

void TransferClock::show(int64_t nowMs, int64_t leftMs, TransferProgressModel& out) {
    // Small swings of the estimate do not make the time left rise.
    if (m_shownLeftMs >= 0) {
        // With 60000 ms shown 100 ms ago, 59900 is expected. Estimates up to 59900 + 5990 + 2000 =
        // 67890 are shown as 59900; higher or lower ones pass unchanged.
        const int64_t expected = std::max<int64_t>(m_shownLeftMs - (nowMs - m_shownAtMs), 0);
        if (leftMs > expected && leftMs <= expected + expected / 10 + 2000) leftMs = expected;
    }
    m_shownLeftMs = leftMs;
    m_shownAtMs = nowMs;
    out.seriesLeftMs = leftMs;
    const int64_t spent = nowMs - m_startMs;
    // Pauses count as time spent: 30 s spent with 90 s left gives 25. The cap keeps 100 from
    // appearing while the run is still being polled.
    out.seriesPercent =
        spent + leftMs > 0 ? static_cast<int>(std::min<int64_t>(99, spent * 100 / (spent + leftMs)))
                           : 0;
}

void TransferClock::progress(int64_t nowMs, int64_t bytes, int64_t total,
                             TransferProgressModel& out) {
    m_bytes = bytes;
    if (m_index < static_cast<int>(m_sizes.size()) && total > 0)
        m_sizes[static_cast<size_t>(m_index)] = total;
    const int count = static_cast<int>(m_sizes.size());
    const std::string name =
        m_index < static_cast<int>(m_names.size()) ? m_names[static_cast<size_t>(m_index)] : "";
    out.lblStep.text = count > 1 ? stepText(m_index + 1, count, name) : "";
    const int64_t rate = rateBytesPerSec(nowMs);
    // Leaves the series time and percent as they were.
    if (rate <= 0) {
        out.lblRate.text = "";
        out.lblTimeLeft.text = "Working out the time left...";
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f KB/s", static_cast<double>(rate) / 1000.0);
    out.lblRate.text = buf;
    const int64_t archiveLeftMs = std::max<int64_t>(total - bytes, 0) * 1000 / rate;
    const int64_t pauseAfter = m_index + 1 < count && m_index < static_cast<int>(m_pauses.size())
                                   ? m_pauses[static_cast<size_t>(m_index)]
                                   : 0;
    const int64_t seriesLeftMs =
        archiveLeftMs + pauseAfter + laterArchivesBytes() * 1000 / rate + laterPausesMs();
    // Must run before the text below, which reads the steadied seriesLeftMs.
    show(nowMs, seriesLeftMs, out);
    if (count > 1)
        out.lblTimeLeft.text = "About " + durationText(archiveLeftMs) + " left for this archive, " +
                               durationText(out.seriesLeftMs) + " for all " + countWord(count);
    else
        out.lblTimeLeft.text = "About " + durationText(archiveLeftMs) + " left";
}

void TransferClock::pauseStarted(int64_t nowMs) {
    // Moves the bytes to the finished total and clears them, so that they are not counted twice.
    m_doneBytes += m_bytes;
    m_bytes = 0;
    m_pauseStartMs = nowMs;
}

void TransferClock::pausing(int64_t nowMs, TransferProgressModel& out) {
    const int count = static_cast<int>(m_sizes.size());
    const int64_t pause =
        m_index < static_cast<int>(m_pauses.size()) ? m_pauses[static_cast<size_t>(m_index)] : 0;
    const int64_t pauseLeft = std::max<int64_t>(pause - (nowMs - m_pauseStartMs), 0);
    // The pause is not sending time: the rate stands still meanwhile.
    const int64_t rate =
        m_doneBytes * 1000 / std::max<int64_t>(m_pauseStartMs - m_startMs - m_pausedMs, 1);
    // Without a rate only the rest of the pause is counted.
    const int64_t restMs = rate > 0 ? laterArchivesBytes() * 1000 / rate + laterPausesMs() : 0;
    show(nowMs, pauseLeft + restMs, out);
    const std::string name =
        m_index < static_cast<int>(m_names.size()) ? m_names[static_cast<size_t>(m_index)] : "";
    out.lblTimeLeft.text = "Waiting " + durationText(pauseLeft) + " for the cycler to unpack " +
                           name + "; " + durationText(out.seriesLeftMs) + " left in all";
    out.lblStep.text = count > 1 ? stepText(m_index + 1, count, name) + " sent" : "";
}

void TransferClock::pauseEnded(int64_t nowMs) {
    // A call with no pause open adds nothing.
    if (m_pauseStartMs >= 0) m_pausedMs += nowMs - m_pauseStartMs;
    m_pauseStartMs = -1;
}

}  // namespace nvx::bivex
