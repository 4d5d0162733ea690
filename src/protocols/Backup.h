// Saving the cycler's stored protocols to disk before its flash is erased.
//
// SavePrograms asks the cycler for its folders ("FOLDERS?"), each folder's
// programs ("PROGRAMS? "folder"") and each program's definition
// ("PROGRAM? "program""), and writes one file per program under the base
// folder (see ProtocolFiles.h for the layout). The conversation is blocking:
// the reply watcher is off, and the save drives the reply collector itself
// between fixed sleeps, giving up after more than ten silent collector
// ticks.
//
// A save is all or nothing. The new set is written into a folder beside the
// base folder and replaces the previous set only when every answer was read
// and every file written and closed; any failure (no answer, a damaged
// answer, a file that cannot be written) leaves the previous set on disk and
// the protocol lists of the last complete save in place, so the restore can
// still work from them. Only a complete save sets ProtocolsSaved.
//
// A complete save that found nothing to store (a cycler with no programs,
// as one is after an erase) does not replace a previous set that holds
// programs: that set stays on disk and the message says so; the lists and
// ProtocolsSaved describe what this save found.
//
// The lists hold as many folders and programs as the cycler reports.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "protocols/ProtocolLists.h"

namespace nvx::flash {
class UpgradeEngine;
}

namespace nvx::protocols {

// Where saved protocols live on drive C, whatever folder the program was
// started from.
inline constexpr const char* kProtocolFolder = "C:\\Program Files\\Norvane\\NVX\\protocols";

class Backup {
public:
    explicit Backup(flash::UpgradeEngine& up) : m_up(up) {}

    void SavePrograms();
    void Command12_Click();  // "SaveProgms"

    // The folder that holds saved protocols: kProtocolFolder unless one has
    // been set. The save and the restore both take it from here.
    std::filesystem::path baseFolder() const;
    void setBaseFolder(std::optional<std::filesystem::path> folder) {
        m_baseFolder = std::move(folder);
    }

private:
    enum class Outcome { Done, Ended };
    Outcome readFolders(ProtocolLists& lists);
    Outcome readProgramLists(ProtocolLists& lists);
    Outcome saveProgramContents(ProtocolLists& lists, const std::filesystem::path& base);
    Outcome badReply(const std::string& command);
    // Shows "File open error" with the path and the cause; false.
    bool fileError(const std::filesystem::path& path, const std::string& cause);
    bool prepareStaging(const std::filesystem::path& staging);
    bool putInPlace(const std::filesystem::path& staging, const std::filesystem::path& base);
    // Ends a complete save; `note` (may be empty) goes under the message.
    void finish(ProtocolLists lists, const std::string& note);
    // Sends `command` + CR LF, retrying a write that fails up to six
    // attempts in all; false (after `failureText`) when none went out.
    bool sendWithRetries(const std::string& command, int sleepBeforeMs, int sleepAfterMs,
                         bool collectorOnEachAttempt, const char* failureText);
    void noResponse();

    flash::UpgradeEngine& m_up;
    std::optional<std::filesystem::path> m_baseFolder;
};

}  // namespace nvx::protocols
