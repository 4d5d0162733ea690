// Saving protocols (see Backup.h).
#include "protocols/Backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FileAccess.h"
#include "platform/Text.h"
#include "protocols/ProtocolFiles.h"

namespace nvx::protocols {

namespace {

namespace fs = std::filesystem;

const char* const kNoResponse =
    "No response from Cycler.  Make sure serial cable is attached correctly from PC to Cycler.";
const char* const kFoldersNotSent = "Cannot communicate with Helion: SavePrograms()";
const char* const kProgramsNotSent = "Cannot communicate with Helion: save folder";
const char* const kProgramNotSent = "Cannot communicate with Helion: SavePrograms()3";
const char* const kFileError = "File open error: SavePrograms()";
const char* const kFinished = "Finished saving protocols..";
const char* const kBadReply = "The cycler's answer could not be read; no protocols were saved.";

constexpr int kAttempts = 6;
constexpr int kPollMs = 200;
// The pauses around each question: after "FOLDERS?", before each
// "PROGRAMS? " and before each "PROGRAM? ".
constexpr int kFoldersPauseMs = 500;
constexpr int kProgramsPauseMs = 500;
constexpr int kProgramPauseMs = 200;
// A clean line answers each question alike the first two times.
constexpr int kCleanAsks = 2;
// More collector ticks than this without a complete line: no answer.
constexpr int kSilentCollects = 10;

// Writes content + CR LF and closes the file; the cause of a failure in
// words (empty on success). Every step is checked: a full disk often shows
// only at the write or at the close.
std::string writeProgramFile(const fs::path& file, const std::string& content) {
    std::string cause;
    platform::OutputFile f =
        platform::OutputFile::open(file.string(), platform::OutputFile::Mode::Truncate, &cause);
    if (!f.valid() || !f.write(content + "\r\n", &cause) || !f.close(&cause)) return cause;
    return {};
}

std::string describe(const fs::path& path, const std::string& cause) {
    return std::string(kFileError) + "\r\n\r\n" + platform::utf8ToCp1252(path.string()) + ": " +
           cause;
}

// A folder path without a trailing separator, so that its name can be
// extended for the folders written beside it.
fs::path withoutTrailingSeparator(fs::path p) {
    p = p.lexically_normal();
    if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
    return p;
}

fs::path besideBase(const fs::path& base, const char* suffix) {
    return base.parent_path() / (base.filename().string() + suffix);
}

bool holdsAFile(const fs::path& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) return true;
    return false;
}

}  // namespace

std::filesystem::path Backup::baseFolder() const {
    if (m_baseFolder) return withoutTrailingSeparator(*m_baseFolder);
    return withoutTrailingSeparator(m_line.svc.paths.toHost(kProtocolFolder));
}

bool Backup::fileError(const std::filesystem::path& path, const std::string& cause) {
    m_line.host.report({link::Event::ProtocolFileError, describe(path, cause)});
    return false;
}

bool Backup::prepareStaging(const std::filesystem::path& staging) {
    std::error_code ec;
    fs::remove_all(staging, ec);  // what an interrupted save left
    if (ec) return fileError(staging, ec.message());
    fs::create_directories(staging, ec);
    if (ec) return fileError(staging, ec.message());
    return true;
}

bool Backup::putInPlace(const std::filesystem::path& staging, const std::filesystem::path& base,
                        const ProtocolLists& lists) {
    // Each folder the save wrote programs into is emptied of its files and
    // gets the new ones; every other folder and file under the base folder
    // stays as it is. The old files wait beside the base folder until every
    // folder has its new files, and go back if one cannot be put in place.
    const fs::path previous = besideBase(base, ".previous");
    std::error_code ec;
    fs::remove_all(previous, ec);
    if (ec) return fileError(previous, ec.message());
    struct Move {
        fs::path from, to;
    };
    std::vector<Move> moved;
    std::vector<fs::path> made;  // folders this save created
    const auto undo = [&] {
        std::error_code ignored;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            fs::rename(it->to, it->from, ignored);
        for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
    };
    const auto failed = [&](const fs::path& path, const std::string& cause) {
        undo();
        return fileError(path, cause);
    };
    const auto move = [&](const fs::path& from, const fs::path& to) {
        std::error_code e;
        fs::rename(from, to, e);
        if (!e) moved.push_back({from, to});
        return !e;
    };
    const auto makeFolder = [&](const fs::path& dir) {
        std::error_code e;
        if (fs::create_directory(dir, e)) made.push_back(dir);
        return !e;
    };
    if (!fs::exists(base, ec)) {
        fs::create_directories(base.parent_path(), ec);
        if (!makeFolder(base)) return failed(base, "cannot be made");
    }
    if (!makeFolder(previous)) return failed(previous, "cannot be made");
    // A folder named twice (or, where names are alike whatever their case,
    // in two cases) is put in place once: a second pass would move aside
    // the files the first put there.
    std::vector<std::string> done;
    const auto alike = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const std::string& folder : lists.FolderNames) {
        if (!NameStaysInside(folder) ||
            std::any_of(done.begin(), done.end(),
                        [&](const std::string& d) { return alike(d, folder); }))
            continue;
        const fs::path written = ProtocolPath(staging, folder);
        if (!fs::is_directory(fs::symlink_status(written, ec))) continue;  // no programs
        done.push_back(folder);
        const fs::path target = ProtocolPath(base, folder);
        const fs::file_status was = fs::symlink_status(target, ec);
        if (fs::exists(was) && !fs::is_directory(was))
            return failed(target, "is not a folder (a link or a file)");
        if (!fs::exists(was) && !makeFolder(target)) return failed(target, "cannot be made");
        const fs::path old = ProtocolPath(previous, folder);
        if (!makeFolder(old)) return failed(old, "cannot be made");
        // The folder's files make way; folders inside it stay. Each folder
        // is listed whole before anything in it is moved.
        std::vector<fs::path> oldFiles, newFiles;
        for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (!fs::is_directory(it->symlink_status(kind))) oldFiles.push_back(it->path());
        }
        if (ec) return failed(target, ec.message());
        for (fs::directory_iterator it(written, ec), end; !ec && it != end; it.increment(ec))
            newFiles.push_back(it->path());
        if (ec) return failed(written, ec.message());
        for (const fs::path& file : oldFiles)
            if (!move(file, old / file.filename())) return failed(file, "cannot be moved aside");
        for (const fs::path& file : newFiles)
            if (!move(file, target / file.filename()))
                return failed(target / file.filename(), "cannot be put in place");
    }
    fs::remove_all(previous, ec);  // a leftover costs only space
    fs::remove_all(staging, ec);
    return true;
}

int64_t Backup::readingMs(int folders, int programs) {
    const int64_t one = kFoldersPauseMs + kPollMs +
                        static_cast<int64_t>(folders) * (kProgramsPauseMs + kPollMs) +
                        static_cast<int64_t>(programs) * (kProgramPauseMs + kPollMs);
    return kCleanAsks * one;
}

void Backup::Command12_Click() {
    m_line.link.CollectTicks = 0;
    m_connection.ConnectLink();
    SavePrograms();
}

bool Backup::sendWithRetries(const std::string& command, int sleepBeforeMs, int sleepAfterMs,
                             const char* failureText) {
    for (int failures = 0;;) {
        discardInput();
        m_line.timers.Timer3.start();
        if (sleepBeforeMs) m_line.svc.loop.sleep(sleepBeforeMs);
        const int result = m_line.svc.serial.ComPuts(m_line.settings.Port, command + "\r\n");
        if (sleepAfterMs) m_line.svc.loop.sleep(sleepAfterMs);
        if (result != -1) return true;
        if (++failures >= kAttempts) {
            m_line.host.report({link::Event::ProtocolsNotSent, failureText});
            return false;
        }
    }
}

void Backup::discardInput() {
    // What is waiting now is the rest of an answer already given up on: it
    // goes through the line reader, so that a line it leaves unfinished is
    // known as one and its rest is never taken for the next answer.
    m_channel.CollectReply();
    m_channel.DropPartialReply();
    m_line.link.LastReply.clear();
}

Backup::Outcome Backup::ask(const Question& q, std::string& answer) {
    auto& link = m_line.link;
    std::vector<std::string> readable;  // answers that passed the check
    int silentInARow = 0;
    for (int asked = 1;; ++asked) {
        if (!sendWithRetries(q.command, q.sleepBeforeMs, q.sleepAfterMs, q.notSentText))
            return Outcome::Ended;
        link.CollectTicks = 0;
        link.NoReplyTicks = 0;
        while (link.LastReply.empty() && link.CollectTicks <= kSilentCollects) {
            m_line.svc.loop.sleep(kPollMs);
            m_channel.CollectReply();
        }
        std::string again;  // why it is asked again, if it is
        if (link.LastReply.empty()) {
            if (++silentInARow >= kSilentAsks) {
                noResponse();
                return Outcome::Ended;
            }
            again = "No answer to " + q.command;
        } else {
            silentInARow = 0;
            const std::string reply = link.LastReply;
            if (!q.check(reply)) {
                again = "The answer to " + q.command + " could not be read (a noisy line?)";
            } else if (std::find(readable.begin(), readable.end(), reply) != readable.end()) {
                answer = reply;
                return Outcome::Done;
            } else {
                readable.push_back(reply);
                // The first readable answer is asked for again as a matter of
                // course; a second that differs is the line's doing.
                if (readable.size() > 1)
                    again = "Two answers to " + q.command + " differ (a noisy line?)";
            }
        }
        if (asked >= kAsks) {
            m_line.timers.Timer3.stop();
            m_line.host.report({link::Event::BadReply,
                                std::string(kBadReply) + "\r\n\r\n" + q.command + " (asked " +
                                    std::to_string(kAsks) +
                                    " times, no two answers could be read alike)",
                                platform::Buttons::OK, platform::Icon::Critical});
            return Outcome::Ended;
        }
        if (!again.empty())
            m_line.host.note(again + "; asking again (" + std::to_string(asked + 1) + " of " +
                             std::to_string(kAsks) + ").");
    }
}

void Backup::noResponse() {
    auto& link = m_line.link;
    link.CollectTicks = 0;
    link.Busy = false;
    link.Streaming = false;
    m_line.timers.Timer3.stop();
    m_line.host.report({link::Event::NoResponse, kNoResponse});
    m_connection.Command11_Click();
    m_line.host.showStartScreen();
}

void Backup::SavePrograms() {
    auto& link = m_line.link;
    link.LastReply.clear();
    m_channel.DropPartialReply();
    link.ProtocolsSaved = false;
    // The lists of the last complete save stay until this one is complete
    // (they say where the files of that save are); the restore still
    // refuses until a save completes, for a cycler whose programs changed
    // since then would get the older definitions back.
    ProtocolLists lists;
    const fs::path base = baseFolder();
    // The new set is written beside the previous one and takes its place,
    // folder by folder, only when the whole save has succeeded.
    const fs::path staging = besideBase(base, ".saving");
    m_line.timers.Timer1.stop();
    m_line.timers.Timer3.start();

    auto failed = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (!prepareStaging(staging)) return failed();
    if (readFolders(lists) == Outcome::Ended) return failed();
    if (readProgramLists(lists) == Outcome::Ended) return failed();
    if (saveProgramContents(lists, staging) == Outcome::Ended) return failed();
    // A cycler with nothing to save (an erased one, asked again after a
    // failed upgrade) writes nothing: the set saved before stays, and the
    // message says so.
    if (!holdsAFile(staging) && holdsAFile(base)) {
        failed();
        return finish(std::move(lists),
                      "The cycler has no protocols to save; the earlier backup in " +
                          platform::utf8ToCp1252(base.string()) + " was kept.");
    }
    if (!putInPlace(staging, base, lists)) return failed();
    finish(std::move(lists), {});
}

void Backup::finish(ProtocolLists lists, const std::string& note) {
    lists.Complete = true;
    m_line.protocol_lists = std::move(lists);
    m_line.host.report(
        {link::Event::ProtocolsSaved,
         note.empty() ? std::string(kFinished) : kFinished + std::string("\r\n\r\n") + note,
         platform::Buttons::OK, platform::Icon::Information});
    m_line.timers.Timer3.stop();
    m_line.timers.Timer1.start();
    m_line.link.ProtocolsSaved = true;
}

Backup::Outcome Backup::readFolders(ProtocolLists& lists) {
    m_progress.begin(m_line.svc.loop.nowMs(), "Saving the protocols: asking for the folders",
                     "folders", 0);
    // A count that cannot be read, or a list that does not hold as many
    // names as it counts, is a damaged answer: never "no folders", which
    // would let the erase go on with nothing saved.
    std::string reply;
    const auto wellFormed = [](const std::string& r) { return IsListReply(r, false); };
    if (ask({"FOLDERS?", 0, kFoldersPauseMs, kFoldersNotSent, wellFormed}, reply) == Outcome::Ended)
        return Outcome::Ended;
    const NameList folders = SplitNameList(CleanListReply(reply));
    const size_t n = folders.names.size();
    lists.FolderNames = folders.names;
    lists.FolderCount = static_cast<int32_t>(n);
    lists.ProgramNames.assign(n, {});
    lists.ProgramFileNames.assign(n, {});
    return Outcome::Done;
}

Backup::Outcome Backup::readProgramLists(ProtocolLists& lists) {
    auto& progress = m_progress;
    progress.begin(m_line.svc.loop.nowMs(), "Saving the protocols: listing each folder's programs",
                   "folders listed", lists.FolderCount);
    for (int i = 0; i < lists.FolderCount; ++i) {
        if (i > 0) progress.advance(m_line.svc.loop.nowMs(), i);
        const std::string command = "PROGRAMS? \"" + lists.FolderNames[i] + "\"";
        std::string reply;
        // An empty folder may answer with its line end alone.
        const auto listOrBlank = [](const std::string& r) { return IsListReply(r, true); };
        if (ask({command, kProgramsPauseMs, 0, kProgramsNotSent, listOrBlank}, reply) ==
            Outcome::Ended)
            return Outcome::Ended;
        auto& names = lists.ProgramNames[i];
        for (const std::string& name : SplitNameList(CleanListReply(reply)).names) {
            // The first empty name ends the folder's list.
            if (name.empty()) break;
            names.push_back(name);
        }
        progress.advance(m_line.svc.loop.nowMs(), i + 1);
    }
    return Outcome::Done;
}

Backup::Outcome Backup::saveProgramContents(ProtocolLists& lists,
                                            const std::filesystem::path& base) {
    auto& progress = m_progress;
    int64_t total = 0, saved = 0;
    for (const auto& names : lists.ProgramNames) total += static_cast<int64_t>(names.size());
    progress.begin(m_line.svc.loop.nowMs(), "Saving the protocols", "programs saved", total);
    for (int i = 0; i < lists.FolderCount; ++i) {
        const std::string& folder = lists.FolderNames[i];
        progress.setStep("Saving the protocols: folder " + std::to_string(i + 1) + " of " +
                         std::to_string(lists.FolderCount) + " (" + folder + ")");
        auto& fileNames = lists.ProgramFileNames[i];
        bool first = true;
        for (const std::string& program : lists.ProgramNames[i]) {
            // An error reply, or anything else that is not one definition
            // line, would be restored into the cycler as a program.
            std::string content;
            if (ask({"PROGRAM? \"" + program + "\"", kProgramPauseMs, 0, kProgramNotSent,
                     &IsDefinitionReply},
                    content) == Outcome::Ended)
                return Outcome::Ended;
            // Two names of one folder can map to the same file name (A-B and
            // A_B); each program keeps a file of its own so that the restore
            // sends every program its own definition.
            const std::string fileName = UniqueFileName(SafeFileName(program), fileNames);
            fileNames.push_back(fileName);

            // A name that could reach outside the base folder is never used
            // in a path: that program is not written (nor restored).
            if (!NameStaysInside(folder) || !NameStaysInside(fileName)) {
                progress.advance(m_line.svc.loop.nowMs(), ++saved);
                continue;
            }
            const auto dir = ProtocolPath(base, folder);
            if (first) {
                std::error_code ec;
                fs::create_directory(dir, ec);
                if (ec) {
                    fileError(dir, ec.message());
                    return Outcome::Ended;
                }
                first = false;
            }
            const auto file = ProtocolPath(base, folder, fileName);
            const std::string cause = writeProgramFile(file, content);
            if (!cause.empty()) {
                fileError(file, cause);
                return Outcome::Ended;
            }
            progress.advance(m_line.svc.loop.nowMs(), ++saved);
        }
    }
    return Outcome::Done;
}

}  // namespace nvx::protocols
