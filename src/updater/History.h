// The service record: one line of JSON per run of the updater, appended to
// the history file under the program folder, and a plain-text report of the
// run beside its backup folder.
//
// A record is appended with one write to a file opened for appending and
// locked, then synced; the file is never rewritten or truncated. A line
// that cannot be read (a torn write after a power cut, an edit by hand) is
// skipped and counted; the lines around it still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace nvx::updater {

inline constexpr const char* kHistoryFile =
    "C:\\Program Files\\Norvane\\NVX\\history\\updates.jsonl";

struct StepRecord {
    std::string name;
    int64_t ms = 0;
    std::string outcome;  // "ok", "failed", "cancelled"
};

struct ImageRecord {
    std::string name;
    std::string sha256;      // of the bytes sent (or planned, when none were)
    bool confirmed = false;  // the cycler confirmed its section
};

struct RunRecord {
    std::string kind;  // "update", "flash again", "restore"
    std::string started, ended;
    std::string host, user;
    std::string port, device;
    std::string model, serial;
    std::string firmwareBefore, firmwareAfter;
    std::string packageVersion;
    std::vector<ImageRecord> images;
    int foldersSaved = 0, programsSaved = 0;
    int foldersRestored = 0, programsRestored = 0;
    std::string backupFolder;  // the run's own folder
    std::string restoredFrom;  // the run folder whose protocols were restored
    std::vector<StepRecord> steps;
    std::string outcome;  // "completed", "failed", "cancelled"
    // "unchanged", "boot loader", "running", "firmware written, not seen
    // running", "running, protocols not restored", "running, protocols not
    // confirmed"
    std::string cyclerLeft;
    std::string message;
};

std::string toJsonLine(const RunRecord& r);
std::optional<RunRecord> fromJsonLine(const std::string& line);

// Appends the record; a failure saying why when the file cannot be written.
platform::Result<void> appendHistory(const std::string& hostPath, const RunRecord& r);

// A record takes a few kilobytes: this holds tens of thousands of runs.
inline constexpr uint64_t kHistoryLimit = 64 * 1024 * 1024;

struct HistoryRead {
    std::vector<RunRecord> records;  // oldest first
    std::vector<int> damagedLines;   // 1-based line numbers that could not be read
    bool missing = false;
    // Why the file was not read at all (not a regular file, larger than
    // kHistoryLimit, ...), naming it; empty otherwise.
    std::string error;
};
// Reads the history without waiting on a FIFO in its place and without
// reading past `maxBytes`.
HistoryRead readHistory(const std::string& hostPath, uint64_t maxBytes = kHistoryLimit);
// The records of the history's text (what readHistory does with the file).
HistoryRead parseHistory(const std::string& text);

// A table of runs, one line each, newest last.
std::string historyTable(const std::vector<RunRecord>& records);
// The report of one run, fit to print.
std::string runReport(const RunRecord& r);

}  // namespace nvx::updater
