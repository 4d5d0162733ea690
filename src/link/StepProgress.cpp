// How far the upgrade step under way has come (see StepProgress.h).
#include "link/StepProgress.h"

#include <algorithm>
#include <cstdio>

namespace nvx::link {

namespace {

// Holds the counts and times of the step under way and makes text of them only when a line is
// asked for. begin, advance and wait store their figures first and then renew the estimates, which
// read those same fields. Two countdowns smooth the results, one for the step and one for the run
// of images. The caller passes in the time, in milliseconds of one clock. beginRun goes before
// runAt, and begin before setBytesTotal, since the first of each pair resets what the second sets.
std::string grouped(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string perSecond(double v, const std::string& unit) {
    char buf[48];
    std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : "%.1f", v);
    return std::string(buf) + " " + unit + "/s";
}

}  // namespace

// From one hour up the seconds are dropped: 61,001 ms count as 62 s and read "1 min 02 s", while
// 3,661,000 ms read "1 h 01 min".
std::string leftText(int64_t ms) {
    // Rounded up: "0 s" only when nothing is left.
    const int64_t s = ms <= 0 ? 0 : (ms + 999) / 1000;
    const auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    if (s >= 3600) return std::to_string(s / 3600) + " h " + two(s / 60 % 60) + " min";
    if (s >= 60) return std::to_string(s / 60) + " min " + two(s % 60) + " s";
    return std::to_string(s) + " s";
}

// A lower estimate is taken at once, a higher one only past the margin: with 10,000 ms showing,
// 13,000 is ignored and 13,001 is taken. A negative value means no estimate and changes nothing.
void Countdown::estimate(int64_t nowMs, int64_t leftMs) {
    if (leftMs < 0) return;
    const int64_t shown = left(nowMs);
    if (shown < 0 || leftMs <= shown || leftMs > shown + shown / 10 + 2000) {
        m_leftMs = leftMs;
        m_atMs = nowMs;
    }
}

int64_t Countdown::left(int64_t nowMs) const {
    if (m_leftMs < 0) return -1;
    return std::max<int64_t>(0, m_leftMs - (nowMs - m_atMs));
}

void StepProgress::begin(int64_t nowMs, std::string step, std::string unit, int64_t total,
                         int64_t expectedMsPerUnit) {
    m_step = std::move(step);
    m_unit = std::move(unit);
    m_waitWhat.clear();
    m_done = 0;
    m_total = total;
    m_bytes = m_bytesTotal = -1;
    m_startMs = m_countStartMs = nowMs;
    m_expectedMsPerUnit = expectedMsPerUnit;
    m_left.clear();
    // Needs m_left cleared first, or the old step's countdown could hold back a longer estimate
    // for the new one.
    estimate(nowMs);
    ++m_revision;
}

void StepProgress::advance(int64_t nowMs, int64_t done) {
    if (!m_waitWhat.empty()) {
        // The counting starts when the wait is over.
        m_waitWhat.clear();
        // Without this the waiting time would count into the measured rate. No time has passed yet
        // on this call, so msPerUnit still returns the expected value.
        m_countStartMs = nowMs;
        m_left.clear();
    }
    m_done = m_total > 0 ? std::min(done, m_total) : done;
    estimate(nowMs);
    ++m_revision;
}

void StepProgress::setBytesTotal(int64_t total) {
    m_bytes = 0;
    m_bytesTotal = total;
    ++m_revision;
}

void StepProgress::setBytes(int64_t done) {
    m_bytes = m_bytesTotal > 0 ? std::min(done, m_bytesTotal) : done;
    ++m_revision;
}

void StepProgress::wait(int64_t nowMs, std::string what, int64_t ms, int64_t thenMs) {
    m_waitWhat = std::move(what);
    m_waitEndMs = nowMs + ms;
    m_waitThenMs = thenMs;
    // The wait fields must be set by now, as runEstimate reads them. The step's own countdown is
    // left alone, because leftMs answers from m_waitEndMs meanwhile.
    if (m_inRun) m_runLeft.estimate(nowMs, runEstimate(nowMs));
    ++m_revision;
}

void StepProgress::clear() {
    m_step.clear();
    m_unit.clear();
    m_waitWhat.clear();
    m_done = m_total = 0;
    m_bytes = m_bytesTotal = -1;
    m_left.clear();
    ++m_revision;
}

void StepProgress::beginRun(int64_t nowMs, std::vector<int64_t> records, int64_t waitsPerImageMs,
                            int64_t msPerRecord, int64_t reentryMs) {
    m_runRecords = std::move(records);
    m_runWaitsMs = waitsPerImageMs;
    m_runMsPerRecord = msPerRecord;
    m_runReentryMs = reentryMs;
    // No image is chosen yet, so the first estimate covers all of them plus a wait already under
    // way.
    m_runIndex = -1;
    m_inRun = true;
    m_runLeft.clear();
    m_runLeft.estimate(nowMs, runEstimate(nowMs));
    ++m_revision;
}

void StepProgress::endRun() {
    m_inRun = false;
    m_runRecords.clear();
    m_runLeft.clear();
    ++m_revision;
}

int StepProgress::percent() const {
    if (m_total <= 0) return -1;
    // Rounds down: 999 of 1,000 gives 99, so 100 appears only when the whole count is done.
    return static_cast<int>(m_done * 100 / m_total);
}

int64_t StepProgress::msPerUnit(int64_t nowMs) const {
    if (m_waitWhat.empty() && m_done > 0 && nowMs > m_countStartMs)
        return (nowMs - m_countStartMs) / m_done;
    return m_expectedMsPerUnit;
}

int64_t StepProgress::leftMs(int64_t nowMs) const {
    if (!m_waitWhat.empty()) return std::max<int64_t>(0, m_waitEndMs - nowMs);
    return m_left.left(nowMs);
}

int64_t StepProgress::runLeftMs(int64_t nowMs) const {
    return m_inRun ? m_runLeft.left(nowMs) : -1;
}

int64_t StepProgress::streamBlockMs(int64_t records, bool last, int64_t perRecord) const {
    if (last || m_runReentryMs <= 0) return records * perRecord;
    // The stream ends one record time after its last record; the next
    // image starts on the first re-entry tick after that.
    const int64_t stream = (records + 1) * perRecord;
    // Rounded up to whole ticks: 100 records at 45 ms with a tick of 1,000 ms need 101 * 45 =
    // 4,545 ms, so the next image starts at 5,000.
    return (stream + m_runReentryMs - 1) / m_runReentryMs * m_runReentryMs;
}

int64_t StepProgress::runEstimate(int64_t nowMs) const {
    const int n = static_cast<int>(m_runRecords.size());
    const bool counting = m_waitWhat.empty() && m_total > 0 && m_runIndex >= 0;
    const int64_t perRecord = m_runMsPerRecord;
    int64_t left = 0;
    if (m_runIndex >= 0 && m_runIndex < n) {
        const int64_t records = m_runRecords[static_cast<size_t>(m_runIndex)];
        const bool last = m_runIndex == n - 1;
        if (counting) {
            // The last image is over with its last record, so its remaining records count. An
            // earlier one lasts until the next image's tick, so its whole block is reckoned from
            // the start of counting.
            left += last
                        ? std::max<int64_t>(0, records - m_done) * perRecord
                        : std::max<int64_t>(
                              0, m_countStartMs + streamBlockMs(records, false, perRecord) - nowMs);
        } else {
            // During a wait, its remaining time and the waits announced to follow it replace the
            // fixed sum.
            const int64_t waits = m_waitWhat.empty() ? m_runWaitsMs : leftMs(nowMs) + m_waitThenMs;
            left += waits + streamBlockMs(records, last, perRecord);
        }
    } else if (m_runIndex < 0 && !m_waitWhat.empty()) {
        left += leftMs(nowMs);  // the flash initialisation
    }
    for (int j = std::max(0, m_runIndex + 1); j < n; ++j)
        left += m_runWaitsMs +
                streamBlockMs(m_runRecords[static_cast<size_t>(j)], j == n - 1, perRecord);
    return left;
}

void StepProgress::estimate(int64_t nowMs) {
    const int64_t per = msPerUnit(nowMs);
    if (m_total > 0 && per > 0) m_left.estimate(nowMs, (m_total - m_done) * per);
    if (!m_inRun) return;
    // The record rate measured on the line holds for the images to come.
    if (m_waitWhat.empty() && m_total > 0 && m_runIndex >= 0 && m_done > 0 && per > 0)
        m_runMsPerRecord = per;
    // Comes after the new rate is stored, so that the images to come are reckoned with it.
    m_runLeft.estimate(nowMs, runEstimate(nowMs));
}

std::string StepProgress::stepLine() const { return m_step; }

// With 1,200 of 4,800 records done after 120 s and no characters counted, the line reads "1,200 of
// 4,800 records, 25%, 10.0 records/s, 6 min 00 s left". Parts whose figures are unknown are left
// out.
std::string StepProgress::detailLine(int64_t nowMs) const {
    if (m_step.empty()) return {};
    std::string out;
    if (!m_waitWhat.empty()) {
        out = m_waitWhat + ": " + leftText(leftMs(nowMs)) + " left";
    } else {
        out = grouped(m_done);
        if (m_total > 0) out += " of " + grouped(m_total);
        out += " " + m_unit;
        if (m_bytesTotal > 0)
            out += " (" + grouped(m_bytes) + " of " + grouped(m_bytesTotal) + " characters)";
        if (m_total > 0) out += ", " + std::to_string(percent()) + "%";
        const int64_t elapsed = nowMs - m_countStartMs;
        if (m_done > 0 && elapsed > 0) {
            const double seconds = static_cast<double>(elapsed) / 1000.0;
            out += ", " + (m_bytes > 0 ? perSecond(static_cast<double>(m_bytes) / seconds, "chars")
                                       : perSecond(static_cast<double>(m_done) / seconds,
                                                   m_unit.substr(0, m_unit.find(' '))));
        }
        const int64_t left = leftMs(nowMs);
        if (m_total > 0 && left >= 0) out += ", " + leftText(left) + " left";
    }
    const int64_t run = runLeftMs(nowMs);
    if (run >= 0)
        out += "; about " + leftText(run) + " for all " + std::to_string(m_runRecords.size()) +
               " images";
    return out;
}

}  // namespace nvx::link
