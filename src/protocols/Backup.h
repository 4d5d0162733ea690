// Saving the cycler's stored protocols to disk before its flash is erased.
//
// SavePrograms asks the cycler for its folders ("FOLDERS?"), each folder's
// programs ("PROGRAMS? "folder"") and each program's definition
// ("PROGRAM? "program""), and writes one file per program under the base
// folder (see ProtocolFiles.h for the layout). The conversation is blocking:
// the reply watcher is off, and the save drives the reply collector itself
// between fixed sleeps; an answer that has not ended after more than ten
// collector ticks is no answer.
//
// Reading the cycler is harmless to repeat, and a noisy line damages
// answers: a lost byte, a wrong one, a lost line end. So no answer is taken
// on trust. Every question is asked until two answers that pass their check
// (a list that holds as many names as it counts, one printable definition
// line) are the same, at most kAsks times; an answer that fails its check,
// one that differs from every earlier one, and silence each cost an ask,
// and each ask again is noted in the host's log. Three silent asks in a row
// mean the cycler is gone (no response); running out of asks ends the save
// as unreadable. Nothing a save has not read twice alike is written.
//
// A save is all or nothing. The new set is written into a folder beside the
// base folder and put in place only when every answer was read and every
// file written and closed: each folder the save wrote programs into is then
// emptied of its files and given the new ones. Nothing else under the base
// folder is touched: a folder the cycler no longer lists, a folder it lists
// without programs and the folders inside a program folder all stay. Any
// failure (no answer, a damaged answer, a file that cannot be written or put
// in place) leaves the previous files on disk as they were, and
// ProtocolsSaved false: the restore refuses until a save completes.
//
// A complete save that found nothing to store (a cycler with no programs,
// as one is after an erase) does not replace a previous set that holds
// programs: that set stays on disk and the message says so; the lists and
// ProtocolsSaved describe what this save found.
//
// The lists hold as many folders and programs as the cycler reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "link/CommandChannel.h"
#include "link/Connection.h"
#include "link/Line.h"
#include "link/StepProgress.h"
#include "protocols/ProtocolLists.h"

namespace nvx::protocols {

// Where saved protocols live on drive C, whatever folder the program was
// started from.
inline constexpr const char* kProtocolFolder = "C:\\Program Files\\Norvane\\NVX\\protocols";

class Backup {
public:
    // How often one question is asked at most before the save gives up.
    static constexpr int kAsks = 10;
    // Silent asks in a row that mean no cycler answers at all.
    static constexpr int kSilentAsks = 3;

    Backup(const link::Line& line, link::StepProgress& progress, link::Connection& connection,
           link::CommandChannel& channel)
        : m_line(line), m_progress(progress), m_connection(connection), m_channel(channel) {}

    // How long a complete save of `folders` folders holding `programs`
    // programs in all takes when the line is clean and the cycler answers
    // within one collector poll: each question asked twice, with its pauses.
    static int64_t readingMs(int folders, int programs);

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
    // One question, asked until two answers that pass `check` agree (see
    // above); the agreed answer is left in `answer`.
    struct Question {
        std::string command;
        int sleepBeforeMs = 0;
        int sleepAfterMs = 0;
        const char* notSentText = "";  // six writes failed
        bool (*check)(const std::string& reply) = nullptr;
    };
    Outcome ask(const Question& q, std::string& answer);
    // Forgets whatever the line still holds: the rest of a damaged answer
    // must not be taken for the next one.
    void discardInput();
    Outcome readFolders(ProtocolLists& lists);
    Outcome readProgramLists(ProtocolLists& lists);
    Outcome saveProgramContents(ProtocolLists& lists, const std::filesystem::path& base);
    // Shows "File open error" with the path and the cause; false.
    bool fileError(const std::filesystem::path& path, const std::string& cause);
    bool prepareStaging(const std::filesystem::path& staging);
    // Moves the folders written in `staging` into `base` (see above).
    bool putInPlace(const std::filesystem::path& staging, const std::filesystem::path& base,
                    const ProtocolLists& lists);
    // Ends a complete save; `note` (may be empty) goes under the message.
    void finish(ProtocolLists lists, const std::string& note);
    // Sends `command` + CR LF, retrying a write that fails up to six
    // attempts in all; false (after `failureText`) when none went out.
    bool sendWithRetries(const std::string& command, int sleepBeforeMs, int sleepAfterMs,
                         const char* failureText);
    void noResponse();

    link::Line m_line;
    link::StepProgress& m_progress;
    link::Connection& m_connection;
    link::CommandChannel& m_channel;
    std::optional<std::filesystem::path> m_baseFolder;
};

}  // namespace nvx::protocols
