// Restoring protocols (see Restore.h).
#include "protocols/Restore.h"

#include <algorithm>

#include "platform/FileAccess.h"
#include "platform/Text.h"
#include "protocols/ProtocolFiles.h"

namespace nvx::protocols {

namespace {

const char* const kNothingSavedButton = "There are NO protocols to restore, save protocols first!";
const char* const kNothingSavedFolders =
    "There are NO protocols to restore, you must save protocols first!";
const char* const kFoldersNotSent = "Cannot communicate with Helion: Restore Programs()";
const char* const kNameNotSent = "Cannot communicate with Helion: Restore Programs()SendProgName";
const char* const kProgramNotSent = "Cannot communicate with Helion: Restore Programs()SendProg";
const char* const kFileError = "File open error: Restore Programs()";
const char* const kRestored = "Programs have been restored!!";
const char* const kReloadError = "Error reloading programs: ";

constexpr int kAllowedFailures = 5;
// Every write is followed by this pause, and so is a program's name once
// more before its definition.
constexpr int kWritePauseMs = 100;
// The pause after the whole restore.
constexpr int kAfterRestoreMs = 1000;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The definition line of a saved program: its first non-empty line (empty
// when it has none). False, with the file and the cause in `why`, when the
// file cannot be read (a FIFO or a device in its place, one above the limit).
bool readDefinition(const std::filesystem::path& file, std::string& definition, std::string& why) {
    const platform::FileRead content = platform::readRegularFile(file.string(), kSavedProgramLimit);
    if (!content.ok()) {
        why = content.why(file.string());
        return false;
    }
    definition.clear();
    for (const std::string& line : SplitLines(content.bytes)) {
        if (!line.empty()) {
            definition = line;
            break;
        }
    }
    return true;
}

}  // namespace

Restore::Restore(const link::Line& line, link::StepProgress& progress, link::Connection& connection,
                 Backup& backup)
    : Form18(line.svc.loop),
      m_line(line),
      m_progress(progress),
      m_connection(connection),
      m_backup(backup) {
    Form18.Timer1.setOnTick([this] { form18Timer1_Tick(); });
}

// Only the save that last ran, and completed, says what the cycler holds:
// after one that failed, the lists of an earlier save may be older than the
// programs on the cycler.
bool Restore::somethingSaved() const { return m_line.link.ProtocolsSaved; }

int64_t Restore::restoreMs(int folders, int programs) {
    // A folder command and its pause; a program's name, pause, definition
    // and burn; the pause after the last.
    return static_cast<int64_t>(folders) * kWritePauseMs +
           static_cast<int64_t>(programs) * 4 * kWritePauseMs + kAfterRestoreMs;
}

bool Restore::Command2_Click() {
    // A port that does not open has said so; nothing can go out.
    if (!m_connection.ConnectLink()) return false;
    if (!somethingSaved()) {
        m_line.host.report({link::Event::NothingSaved, kNothingSavedButton});
        return false;
    }
    const bool folders = RestoreFolders();
    // The programs go back even when the folders did not all go out.
    const bool programs = RestorePrograms();
    m_line.svc.loop.sleep(kAfterRestoreMs);
    ++m_line.link.SequenceStep;
    return folders && programs;
}

bool Restore::send(const std::string& command, int& failures, const char* failureText) {
    for (;;) {
        const int result = m_line.svc.serial.ComPuts(m_line.settings.Port, command + "\r\n");
        m_line.svc.loop.sleep(kWritePauseMs);
        if (result != -1) return true;
        if (++failures > kAllowedFailures) {
            m_line.host.report({link::Event::ProtocolsNotSent, failureText});
            return false;
        }
    }
}

void Restore::loadForm18() {
    // Filling the lists loads the screen; it is not shown.
    Form18.screen.loaded = true;
    Form18.screen.touch();
}

bool Restore::RestoreFolders() {
    if (!somethingSaved()) {
        m_line.host.report({link::Event::NothingSaved, kNothingSavedFolders});
        return false;
    }
    m_line.timers.Timer1.stop();
    const auto& lists = m_line.protocol_lists;
    auto& progress = m_progress;
    // A folder command and its pause take 100 ms.
    progress.begin(m_line.svc.loop.nowMs(), "Restoring the protocols: folders", "folders",
                   lists.FolderCount, 100);
    std::string command;
    try {
        int failures = 0;
        for (int k = 0; k < lists.FolderCount; ++k) {
            command = "FOLDER " + quoted(lists.FolderNames.at(k));
            if (!send(command, failures, kFoldersNotSent)) return false;
            progress.advance(m_line.svc.loop.nowMs(), k + 1);
            loadForm18();
            Form18.List1.items.push_back(command);
        }
    } catch (const std::exception&) {
        m_line.host.report({link::Event::RestoreFailed, kReloadError + command});
        return false;
    }
    return true;
}

bool Restore::RestorePrograms() {
    const std::filesystem::path base = m_backup.baseFolder();
    m_line.timers.Timer1.stop();
    m_line.timers.Timer3.start();
    const auto& lists = m_line.protocol_lists;
    const int folders =
        std::min(lists.FolderCount, static_cast<int32_t>(lists.ProgramNames.size()));
    const auto fileNameOf = [&](int i, size_t j) {
        const auto& fileNames = lists.ProgramFileNames[static_cast<size_t>(i)];
        return j < fileNames.size() ? fileNames[j] : std::string();
    };
    // Names that the save kept out of paths were never written.
    const auto onDisk = [&](int i, size_t j) {
        return NameStaysInside(lists.FolderNames[static_cast<size_t>(i)]) &&
               NameStaysInside(fileNameOf(i, j));
    };
    int64_t total = 0, restored = 0;
    for (int i = 0; i < folders; ++i)
        for (size_t j = 0; j < lists.ProgramNames[static_cast<size_t>(i)].size(); ++j)
            total += onDisk(i, j) ? 1 : 0;
    auto& progress = m_progress;
    // Name, definition and burn, each with its pause, and the pause between.
    progress.begin(m_line.svc.loop.nowMs(), "Restoring the protocols", "programs restored", total,
                   400);
    int failures = 0;
    for (int i = 0; i < folders; ++i) {
        const std::string& folder = lists.FolderNames[i];
        const auto& programs = lists.ProgramNames[i];
        progress.setStep("Restoring the protocols: folder " + std::to_string(i + 1) + " of " +
                         std::to_string(folders) + " (" + folder + ")");
        for (size_t j = 0; j < programs.size(); ++j) {
            const std::string& program = programs[j];
            const std::string fileName = fileNameOf(i, j);
            if (!onDisk(i, j)) continue;
            std::string definition, why;
            if (!readDefinition(ProtocolPath(base, folder, fileName), definition, why)) {
                m_line.host.report(
                    {link::Event::ProtocolFileError,
                     kFileError + std::string("\r\n\r\n") + platform::utf8ToCp1252(why)});
                return false;
            }
            if (!send("PROGRAM " + quoted(program), failures, kNameNotSent)) return false;
            m_line.svc.loop.sleep(kWritePauseMs);
            if (!send(definition, failures, kProgramNotSent)) return false;
            loadForm18();
            Form18.List2.items.push_back(folder + "  " + program + "--  " + definition);
            if (!send("BURN " + quoted(program) + "," + quoted(folder), failures, kProgramNotSent))
                return false;
            progress.advance(m_line.svc.loop.nowMs(), ++restored);
        }
    }
    m_line.host.report({link::Event::ProtocolsRestored, kRestored});
    Form18.Timer1.start();
    m_line.timers.Timer3.stop();
    return true;
}

void Restore::form18Timer1_Tick() {
    Form18.Timer1.stop();
    m_line.host.showStartScreen();
    // Closing the screen unloads it with its lists.
    Form18.List1.items.clear();
    Form18.List2.items.clear();
    Form18.screen.loaded = false;
    Form18.screen.visible = false;
    Form18.screen.touch();
}

}  // namespace nvx::protocols
