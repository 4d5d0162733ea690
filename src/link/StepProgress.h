// How far the upgrade step under way has come, as the service screen and
// the updater's window show it: the step in words, done of total in the
// step's own unit (records of an image, folders or programs of a save or
// restore) with its percent, rate and time left, or, during a timed wait,
// what the engine waits for and how long is left.
//
// While the dispatcher streams a known set of images, the time left for
// all of them is given too: the records still to send at the measured
// record rate, the fixed waits before each image still to come, and the
// wait for the dispatcher's next re-entry tick after each stream.
//
// The engine updates it at its own steps (a record sent, a program saved,
// a wait begun); the texts are made when a window renders them, from the
// loop's time, so a wait counts down smoothly between the engine's steps.
// A time left is never raised on a small swing of its estimate: it counts
// down between estimates and rises only when the new estimate is more than
// a tenth and two seconds above it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvx::link {

// "45 s", "3 min 07 s", "1 h 05 min".
std::string leftText(int64_t ms);

// A time left that counts down between estimates (see above).
class Countdown {
public:
    void clear() { m_leftMs = -1; }
    void estimate(int64_t nowMs, int64_t leftMs);
    // -1 while unknown.
    int64_t left(int64_t nowMs) const;

private:
    int64_t m_leftMs = -1;
    int64_t m_atMs = 0;
};

class StepProgress {
public:
    // A step counted in `unit`s ("records", "programs") out of `total`
    // (0: not known yet). `expectedMsPerUnit` estimates the time left until
    // the step's own rate has been measured (0: no estimate before).
    void begin(int64_t nowMs, std::string step, std::string unit, int64_t total,
               int64_t expectedMsPerUnit = 0);
    void setTotal(int64_t total) { m_total = total; }
    // A new name for the step under way; its counts go on.
    void setStep(std::string step) {
        m_step = std::move(step);
        ++m_revision;
    }
    void advance(int64_t nowMs, int64_t done);
    // Characters beside the count (an image's records), for a rate in
    // characters.
    void setBytesTotal(int64_t total);
    void setBytes(int64_t done);
    // A timed wait for `what` within the step; ends with the next begin,
    // advance or wait. `thenMs`: further fixed waits that follow this one
    // before the step's counting starts (for the time left of the run).
    void wait(int64_t nowMs, std::string what, int64_t ms, int64_t thenMs = 0);
    // No step under way: nothing is shown.
    void clear();

    // The run of images the dispatcher streams: the records of each, in
    // order, the fixed waits before each image's first record, the time
    // per record until measured, and the interval of the re-entry tick
    // that starts the next image once a stream has ended (0: none).
    void beginRun(int64_t nowMs, std::vector<int64_t> records, int64_t waitsPerImageMs,
                  int64_t msPerRecord, int64_t reentryMs);
    // The image `index` (0-based) of the run is the one streamed next (its
    // waits come first).
    void runAt(int index) { m_runIndex = index; }
    void endRun();

    bool active() const { return !m_step.empty(); }
    bool inRun() const { return m_inRun; }
    const std::string& step() const { return m_step; }
    int64_t done() const { return m_done; }
    int64_t total() const { return m_total; }
    bool waiting() const { return !m_waitWhat.empty(); }
    // Of the step, 0..100; -1 without a total.
    int percent() const;
    // Of the step (or of the wait); -1 while unknown.
    int64_t leftMs(int64_t nowMs) const;
    // Of the whole run of images; -1 outside a run.
    int64_t runLeftMs(int64_t nowMs) const;

    // The two lines shown: the step, and the details at `nowMs`.
    std::string stepLine() const;
    std::string detailLine(int64_t nowMs) const;

    // Bumped on every change, so a window knows to render again.
    uint64_t revision() const { return m_revision; }

private:
    int64_t msPerUnit(int64_t nowMs) const;
    int64_t runEstimate(int64_t nowMs) const;
    // From the start of an image's stream to the start of the next image
    // (to its last record for the last image).
    int64_t streamBlockMs(int64_t records, bool last, int64_t perRecord) const;
    void estimate(int64_t nowMs);

    std::string m_step, m_unit, m_waitWhat;
    int64_t m_done = 0, m_total = 0;
    int64_t m_bytes = -1, m_bytesTotal = -1;
    int64_t m_startMs = 0, m_countStartMs = -1;
    int64_t m_expectedMsPerUnit = 0;
    int64_t m_waitEndMs = 0, m_waitThenMs = 0;
    Countdown m_left, m_runLeft;
    // The run of images.
    std::vector<int64_t> m_runRecords;
    int m_runIndex = -1;
    int64_t m_runWaitsMs = 0, m_runMsPerRecord = 0, m_runReentryMs = 0;
    bool m_inRun = false;
    uint64_t m_revision = 0;
};

}  // namespace nvx::link
