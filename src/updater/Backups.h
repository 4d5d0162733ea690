// The updater's folders on disk: one run folder per run under
// backup\<serial>\run-N, what each run was for (run.json), the protocol set
// a run saved and checked (protocols.json), and the package checks made
// before anything is erased (image digests, SHA256SUMS).
//
//   backup\<serial>\run-N\run.json        port, device, model, serial, time
//   backup\<serial>\run-N\protocols.json  the accepted reading: its folder
//                                          (first, second) and the lists
//   backup\<serial>\run-N\first, second, third, readback
//   backup\<serial>\run-N.txt             the run's report in plain text
//
// A run's protocol set is complete when protocols.json is there and every
// file it names can be read. Folders of earlier versions (no protocols.json)
// are not offered: their program names cannot be told from the file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace nvx::updater {

struct ProtocolLists {
    std::vector<std::string> folders;
    std::vector<std::vector<std::string>> programs;  // per folder
    std::vector<std::vector<std::string>> files;     // per folder, the file of each program
    size_t programCount() const;
};

struct SavedSet {
    std::string runFolder;      // host path of run-N
    std::string readingFolder;  // host path of the accepted reading (run-N/first ...)
    std::string serial;
    std::string started;  // when that run started
    ProtocolLists lists;
};

struct RunInfo {
    std::string runFolder;
    std::string serial;
    std::string model;  // "605" or "628"
    std::string port;   // "COM3", or the device path given
    std::string started;
};

// Writes `content` to `path` through a temporary file, flushed to disk,
// and a rename.
platform::Result<void> writeFileAtomically(const std::string& path, const std::string& content);

// The next free run-N under `serialFolder`, made; a failure saying why when
// none can be made. A folder that is not absolute (an empty one included)
// is refused: a run's record never lands in whatever the current folder is.
platform::Result<std::string> makeRunFolder(const std::string& serialFolder);

// The largest run.json or protocols.json read: a set of thousands of
// programs takes well under a megabyte.
inline constexpr uint64_t kRecordFileLimit = 4 * 1024 * 1024;

platform::Result<void> writeRunInfo(const RunInfo& info);
std::optional<RunInfo> readRunInfo(const std::string& runFolder);
// The record of run.json's text; none when it is not one.
std::optional<RunInfo> parseRunInfo(const std::string& text, const std::string& runFolder);
// The newest run of a cycler of `model` on `port` under the backup root
// (all serial numbers), for a cycler that cannot tell its serial number.
std::optional<RunInfo> newestRunOnPort(const std::string& backupRoot, const std::string& model,
                                       const std::string& port);

platform::Result<void> writeSavedSet(const SavedSet& set);
// The set saved in one run folder; a failure saying why when it is missing,
// damaged or a file it names cannot be read (missing, not a regular file,
// larger than a saved program can be).
platform::Result<SavedSet> readSavedSet(const std::string& runFolder);
// The lists of protocols.json's text, the names checked but no file
// looked at; a failure when it is damaged.
platform::Result<SavedSet> parseSavedSet(const std::string& text, const std::string& runFolder);
// The set of the newest run under backup\<serial> (highest run number
// first) that saved one; none when no run did. A newest set that cannot be
// read is not passed over for an older one: the failure names its run
// folder and why.
std::optional<platform::Result<SavedSet>> newestSavedSet(const std::string& serialFolder);

// A run on this serial number changed the cycler and did not finish: its
// flash was erased, or its protocols were only partly restored. Until a
// later run completes, what the cycler holds is not its protocols, so the
// next run does not save it; it writes the firmware again (when it was not
// confirmed whole) and restores `restoreFrom`.
//   backup\<serial>\unfinished.json
struct UnfinishedRun {
    std::string runFolder;         // the run that did not finish
    std::string restoreFrom;       // the run folder whose protocols belong on the cycler ("" none)
    bool firmwareWritten = false;  // every section was confirmed by the cycler
};
platform::Result<void> writeUnfinished(const std::string& serialFolder, const UnfinishedRun& run);
std::optional<UnfinishedRun> readUnfinished(const std::string& serialFolder);
void clearUnfinished(const std::string& serialFolder);

// SHA-256 of a file as 64 lower-case hex digits; empty when it cannot be
// read or is larger than `maxBytes`.
std::string fileSha256(const std::string& path, uint64_t maxBytes);
// Lines "<digest>  <name>" (or " *<name>") of a SHA256SUMS file: name -> digest.
std::vector<std::pair<std::string, std::string>> parseSha256Sums(const std::string& content);

// A serial number as a folder name: letters, digits, '-' and '_' only.
std::string folderNameOf(const std::string& serial);

}  // namespace nvx::updater
