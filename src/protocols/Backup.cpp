// Saving protocols (see Backup.h).
#include "protocols/Backup.h"

#include <algorithm>
#include <fstream>

#include "flash/UpgradeEngine.h"
#include "protocols/ProtocolFiles.h"

namespace nvx::protocols {

namespace {

const char* const kNoResponse =
    "No response from Cycler.  Make sure serial cable is attached correctly from PC to Cycler.";
const char* const kFoldersNotSent = "Cannot communicate with Helion: SavePrograms()";
const char* const kProgramsNotSent = "Cannot communicate with Helion: save folder";
const char* const kProgramNotSent = "Cannot communicate with Helion: SavePrograms()3";
const char* const kFileError = "File open error: SavePrograms()";
const char* const kFinished = "Finished saving protocols..";

constexpr int kAttempts = 6;
constexpr int kPollMs = 200;
// More collector ticks than this without a complete line: no answer.
constexpr int kSilentCollects = 10;

bool writeProgramFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content << "\r\n";
    out.close();
    return !out.fail();
}

// Empties a folder's subfolder of files and makes sure it exists. Nothing
// here is an error: a missing subfolder or a file that will not go leaves
// the save to carry on.
void prepareSubfolder(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
    }
    std::filesystem::create_directory(dir, ec);
}

}  // namespace

std::filesystem::path Backup::baseFolder() const {
    if (m_baseFolder) return *m_baseFolder;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".") : cwd;
}

void Backup::Command12_Click() {
    m_up.link.CollectTicks = 0;
    m_up.connection.ConnectLink();
    SavePrograms();
}

bool Backup::sendWithRetries(const std::string& command, int sleepBeforeMs, int sleepAfterMs,
                             bool collectorOnEachAttempt, const char* failureText) {
    auto& link = m_up.link;
    for (int failures = 0;;) {
        if (collectorOnEachAttempt) {
            m_up.timers.Timer3.start();
            link.LastReply.clear();
            m_up.channel.DropPartialReply();
        }
        if (sleepBeforeMs) m_up.svc.loop.sleep(sleepBeforeMs);
        const int result = m_up.svc.serial.ComPuts(m_up.settings.Port, command + "\r\n");
        if (sleepAfterMs) m_up.svc.loop.sleep(sleepAfterMs);
        if (result != -1) return true;
        if (++failures >= kAttempts) {
            m_up.svc.dialogs.message(failureText);
            return false;
        }
    }
}

void Backup::noResponse() {
    auto& link = m_up.link;
    link.CollectTicks = 0;
    link.Busy = false;
    link.Streaming = false;
    m_up.timers.Timer3.stop();
    m_up.svc.dialogs.message(kNoResponse);
    m_up.connection.Command11_Click();
    m_up.host.showStartScreen();
}

void Backup::SavePrograms() {
    auto& link = m_up.link;
    auto& lists = m_up.protocol_lists;
    lists = ProtocolLists{};
    link.LastReply.clear();
    m_up.channel.DropPartialReply();
    link.ProtocolsSaved = false;
    const std::filesystem::path base = baseFolder();
    m_up.timers.Timer1.stop();
    m_up.timers.Timer3.start();

    if (readFolders() == Outcome::Ended) return;
    if (readProgramLists() == Outcome::Ended) return;
    if (saveProgramContents(base) == Outcome::Ended) return;

    m_up.svc.dialogs.message(kFinished, ui::Buttons::OK, ui::Icon::Information);
    m_up.timers.Timer3.stop();
    m_up.timers.Timer1.start();
    link.ProtocolsSaved = true;
}

Backup::Outcome Backup::readFolders() {
    auto& link = m_up.link;
    auto& lists = m_up.protocol_lists;
    if (!sendWithRetries("FOLDERS?", 0, 500, false, kFoldersNotSent)) return Outcome::Ended;
    while (link.LastReply.empty()) {
        if (link.CollectTicks > kSilentCollects) {
            noResponse();
            return Outcome::Ended;
        }
        m_up.channel.CollectReply();
        m_up.svc.loop.sleep(kPollMs);
    }
    // A list that names fewer folders than its count gives only the folders
    // it names.
    NameList folders = SplitNameList(CleanListReply(link.LastReply));
    const size_t n =
        std::min<size_t>({static_cast<size_t>(folders.count), folders.names.size(), kMaxFolders});
    lists.FolderNames.assign(folders.names.begin(), folders.names.begin() + static_cast<long>(n));
    lists.FolderCount = static_cast<int32_t>(n);
    lists.ProgramNames.assign(n, {});
    lists.ProgramFileNames.assign(n, {});
    return Outcome::Done;
}

Backup::Outcome Backup::readProgramLists() {
    auto& link = m_up.link;
    auto& lists = m_up.protocol_lists;
    for (int i = 0; i < lists.FolderCount; ++i) {
        const std::string command = "PROGRAMS? \"" + lists.FolderNames[i] + "\"";
        if (!sendWithRetries(command, 500, 0, true, kProgramsNotSent)) return Outcome::Ended;
        link.NoReplyTicks = 0;
        while (link.LastReply.empty()) {
            m_up.svc.loop.sleep(kPollMs);
            m_up.channel.CollectReply();
            if (link.CollectTicks > kSilentCollects) {
                noResponse();
                return Outcome::Ended;
            }
        }
        if (link.LastReply.empty() || link.LastReply == "0\r\n") continue;
        NameList programs = SplitNameList(CleanListReply(link.LastReply));
        auto& names = lists.ProgramNames[i];
        for (const std::string& name : programs.names) {
            // The first empty name ends the folder's list.
            if (name.empty() || static_cast<int>(names.size()) >= kMaxPrograms) break;
            names.push_back(name);
        }
    }
    return Outcome::Done;
}

Backup::Outcome Backup::saveProgramContents(const std::filesystem::path& base) {
    auto& link = m_up.link;
    auto& lists = m_up.protocol_lists;
    for (int i = 0; i < lists.FolderCount; ++i) {
        const std::string& folder = lists.FolderNames[i];
        auto& fileNames = lists.ProgramFileNames[i];
        bool first = true;
        for (const std::string& program : lists.ProgramNames[i]) {
            if (!sendWithRetries("PROGRAM? \"" + program + "\"", 200, 0, true, kProgramNotSent))
                return Outcome::Ended;
            link.CollectTicks = 0;
            while (link.LastReply.empty()) {
                if (link.CollectTicks > kSilentCollects) {
                    noResponse();
                    return Outcome::Ended;
                }
                m_up.svc.loop.sleep(kPollMs);
                m_up.channel.CollectReply();
            }
            const std::string content = link.LastReply;
            // Two names of one folder can map to the same file name (A-B and
            // A_B); each program keeps a file of its own so that the restore
            // sends every program its own definition.
            const std::string fileName = UniqueFileName(SafeFileName(program), fileNames);
            fileNames.push_back(fileName);

            // A name that could reach outside the base folder is never used
            // in a path: that program is not written (nor restored).
            if (!NameStaysInside(folder) || !NameStaysInside(fileName)) continue;
            const auto dir = ProtocolPath(base, folder);
            if (first) {
                // Errors with the folder's first file are not fatal: the
                // subfolder may not have been writable yet.
                prepareSubfolder(dir);
                writeProgramFile(ProtocolPath(base, folder, fileName), content);
                first = false;
                continue;
            }
            if (!writeProgramFile(ProtocolPath(base, folder, fileName), content)) {
                m_up.svc.dialogs.message(kFileError);
                return Outcome::Ended;
            }
        }
    }
    return Outcome::Done;
}

}  // namespace nvx::protocols
