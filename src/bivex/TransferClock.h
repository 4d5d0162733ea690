// How long a Kermit send still takes: the rate, the time left for the
// archive on the line and for the whole run (a single archive, or the
// six-archive series with the cycler's unpacking pauses between archives),
// as the transfer status screen shows it in words.
//
// The rate is the run's own average (bytes over the time spent sending,
// pauses left out), so it does not swing with each archive's first
// seconds. Archives not yet sent count with their size on disk, or with
// the size of the one being sent when that is unknown. The time left shown
// never rises on small swings of the estimate; a real slowdown (more than
// a tenth and two seconds) shows at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace nvx::bivex {

// The lines the status screen shows under its counters.
struct TransferProgressModel {
    ui::Control lblStep{""};      // "Archive three of six (dload2.zip)"
    ui::Control lblRate{""};      // "9.8 KB/s"
    ui::Control lblTimeLeft{""};  // "About 12 s left for this archive, 2 min 10 s for all six"
    int seriesPercent = 0;        // of the whole run, by time
    int64_t seriesLeftMs = -1;    // as shown; -1 while unknown
};

// "1 h 05 min", "3 min 07 s", "12 s".
std::string durationText(int64_t ms);
// "Archive three of six (dload2.zip)".
std::string stepText(int index, int count, const std::string& archive);

class TransferClock {
public:
    // A new run: the sizes of its archives (0 when unknown) and the pause
    // after each one (the last has none).
    void begin(int64_t nowMs, std::vector<int64_t> sizes, std::vector<int> pausesAfterMs,
               std::vector<std::string> names);
    // The archive `index` (0-based) starts; its size as the engine reports it.
    void archiveStarted(int64_t nowMs, int index);
    // A poll: bytes of the current archive on the line, its total.
    void progress(int64_t nowMs, int64_t bytes, int64_t total, TransferProgressModel& out);
    // The current archive has been sent; the pause after it starts.
    void pauseStarted(int64_t nowMs);
    // During the pause (or at its end).
    void pausing(int64_t nowMs, TransferProgressModel& out);
    void pauseEnded(int64_t nowMs);

private:
    int64_t rateBytesPerSec(int64_t nowMs) const;
    int64_t laterArchivesBytes() const;
    int64_t laterPausesMs() const;
    void show(int64_t nowMs, int64_t leftMs, TransferProgressModel& out);

    std::vector<int64_t> m_sizes;
    std::vector<int> m_pauses;
    std::vector<std::string> m_names;
    int m_index = 0;
    int64_t m_startMs = 0;
    int64_t m_doneBytes = 0;  // archives finished
    int64_t m_bytes = 0;      // of the current archive
    int64_t m_pausedMs = 0;   // pauses finished
    int64_t m_pauseStartMs = -1;
    int64_t m_archiveStartMs = 0;
    int64_t m_shownLeftMs = -1;
    int64_t m_shownAtMs = 0;
};

}  // namespace nvx::bivex
