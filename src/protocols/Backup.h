// Saving the cycler's stored protocols to disk before its flash is erased.
//
// SavePrograms asks the cycler for its folders ("FOLDERS?"), each folder's
// programs ("PROGRAMS? "folder"") and each program's definition
// ("PROGRAM? "program""), and writes one file per program under the base
// folder (see ProtocolFiles.h for the layout). The conversation is blocking:
// the reply watcher is off, and the save drives the reply collector itself
// between fixed sleeps, giving up after more than ten silent collector
// ticks. What it read is left in the protocol lists, which the restore
// works from; only a save that reached its end sets ProtocolsSaved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nvx::flash {
class UpgradeEngine;
}

namespace nvx::protocols {

// Most folders, and most programs per folder, that a save keeps.
inline constexpr int kMaxFolders = 200;
inline constexpr int kMaxPrograms = 200;

class Backup {
public:
    explicit Backup(flash::UpgradeEngine& up) : m_up(up) {}

    void SavePrograms();
    void Command12_Click();  // "SaveProgms"

    // The folder that holds saved protocols: the process's current
    // directory (it stands for the current directory of drive C) unless one
    // has been set. The save and the restore both take it from here.
    std::filesystem::path baseFolder() const;
    void setBaseFolder(std::filesystem::path folder) { m_baseFolder = std::move(folder); }

private:
    enum class Outcome { Done, Ended };
    Outcome readFolders();
    Outcome readProgramLists();
    Outcome saveProgramContents(const std::filesystem::path& base);
    // Sends `command` + CR LF, retrying a write that fails up to six
    // attempts in all; false (after `failureText`) when none went out.
    bool sendWithRetries(const std::string& command, int sleepBeforeMs, int sleepAfterMs,
                         bool collectorOnEachAttempt, const char* failureText);
    void noResponse();

    flash::UpgradeEngine& m_up;
    std::optional<std::filesystem::path> m_baseFolder;
};

}  // namespace nvx::protocols
