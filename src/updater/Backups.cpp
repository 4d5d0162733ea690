/*
 * Reads and writes the records that an update run leaves under a serial number's backup folder,
 * and checks them again before their contents are relied on. A run folder is made first; run.json
 * and protocols.json are then written inside it, while unfinished.json sits beside the run
 * folders. Readers look at runs from the highest number down, so the folder numbering is the order
 * of time that lookups depend on. Names taken from a saved manifest pass a plain-name test before
 * they are joined to a path. Failures come back as results, empty optionals or empty strings, and
 * parsing of damaged JSON does not throw to the caller.
 */
#include "updater/Backups.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/FileAccess.h"
#include "platform/Sha256.h"
#include "protocols/ProtocolFiles.h"

namespace nvx::updater {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Our own small files: never a FIFO or a device, never above `limit`.
std::optional<std::string> readSmall(const fs::path& path, size_t limit = 16 * 1024 * 1024) {
    // Every kind of failure becomes nullopt here, so a caller that must tell a missing file from
    // an unreadable one calls readRegularFile itself, as readSavedSet does.
    auto file = platform::readRegularFile(path.string(), limit);
    if (!file.ok()) return std::nullopt;
    return std::move(file.bytes);
}

std::optional<json> parseObject(const std::string& text) {
    // The false argument makes bad text yield a discarded value instead of an exception. Arrays
    // and bare values are refused too, because the callers look members up by key.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

std::string str(const json& j, const char* key) {
    // A missing key and a value of another type both give an empty string; get<std::string> on a
    // number would throw.
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// run-N -> N; 0 for anything else.
int runNumber(const fs::path& p) {
    const std::string name = p.filename().string();
    // At most six digits may follow "run-", so the sum below cannot overflow an int. "run-12"
    // gives 1, then 1 * 10 + 2 = 12; "run-" and "run-12a" give 0.
    if (name.rfind("run-", 0) != 0 || name.size() == 4 || name.size() > 10) return 0;
    int n = 0;
    for (size_t i = 4; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::vector<fs::path> runFoldersNewestFirst(const fs::path& serialFolder) {
    std::vector<std::pair<int, fs::path>> runs;
    std::error_code ec;
    for (fs::directory_iterator it(serialFolder, ec), end; !ec && it != end; it.increment(ec))
        if (const int n = runNumber(it->path()); n > 0 && it->is_directory(ec))
            runs.emplace_back(n, it->path());
    // Sorting by number puts run-10 before run-9, which an order by name would reverse. A folder
    // that cannot be opened leaves the list empty.
    std::sort(runs.begin(), runs.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& r : runs) out.push_back(std::move(r.second));
    return out;
}

// A name from a saved list may only be a plain name inside its folder.
bool plainName(const std::string& name) {
    // Joining an absolute name, or on Windows one such as "C:x", can replace the folder in front
    // of it, and ".." would climb out of it. Both slashes and the colon are refused on every
    // platform.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

}  // namespace

size_t ProtocolLists::programCount() const {
    size_t n = 0;
    for (const auto& p : programs) n += p.size();
    return n;
}

std::string folderNameOf(const std::string& serial) {
    // Other characters are dropped, not replaced: "AB 12/3" becomes "AB123". A serial number with
    // nothing left becomes "unknown", so the path never gets an empty component.
    std::string out;
    for (char c : serial)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') out.push_back(c);
    return out.empty() ? std::string("unknown") : out;
}

platform::Result<void> writeFileAtomically(const std::string& path, const std::string& content) {
    std::string why;
    if (!platform::writeFileBytes(path, content, true, &why))
        return platform::failure("cannot write " + why);
    return {};
}

platform::Result<std::string> makeRunFolder(const std::string& serialFolder) {
    if (!fs::path(serialFolder).is_absolute())
        return platform::failure(serialFolder.empty() ? "no backup folder is known for this cycler"
                                                      : "the backup folder \"" + serialFolder +
                                                            "\" is not a full path");
    std::error_code ec;
    // Takes the lowest free number from 1 to 9999. Since the readers treat the highest number as
    // the newest run, this relies on earlier run folders staying in place.
    for (int n = 1; n < 10000; ++n) {
        const fs::path dir = fs::path(serialFolder) / ("run-" + std::to_string(n));
        if (fs::exists(dir, ec)) continue;
        fs::create_directories(dir.parent_path(), ec);
        // create_directory is false when another process made it first.
        if (fs::create_directory(dir, ec)) return dir.string();
        // Without an error, false means that the number was taken in the meantime, and the loop
        // tries the next one. A real error, such as a denied write, ends the search at once.
        if (ec) return platform::failure(dir.string() + ": " + ec.message());
    }
    return platform::failure("no free run folder under " + serialFolder);
}

platform::Result<void> writeRunInfo(const RunInfo& info) {
    // The run folder itself is not stored; the reader supplies it, so the record stays valid when
    // the backup tree is moved. The strings must be valid UTF-8, because dump throws on anything
    // else.
    const json j = {{"serial", info.serial},
                    {"model", info.model},
                    {"port", info.port},
                    {"started", info.started}};
    return writeFileAtomically((fs::path(info.runFolder) / "run.json").string(), j.dump(2) + "\n");
}

std::optional<RunInfo> readRunInfo(const std::string& runFolder) {
    const auto text = readSmall(fs::path(runFolder) / "run.json", kRecordFileLimit);
    if (!text) return std::nullopt;
    return parseRunInfo(*text, runFolder);
}

std::optional<RunInfo> parseRunInfo(const std::string& text, const std::string& runFolder) {
    const auto j = parseObject(text);
    if (!j) return std::nullopt;
    RunInfo info;
    info.runFolder = runFolder;
    info.serial = str(*j, "serial");
    info.model = str(*j, "model");
    info.port = str(*j, "port");
    info.started = str(*j, "started");
    // The serial number is the one field a record cannot do without; the others may be missing and
    // are then empty.
    if (info.serial.empty()) return std::nullopt;
    return info;
}

std::optional<RunInfo> newestRunOnPort(const std::string& backupRoot, const std::string& model,
                                       const std::string& port) {
    std::optional<RunInfo> best;
    fs::file_time_type bestTime{};
    std::error_code ec;
    for (fs::directory_iterator it(backupRoot, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        // Runs of another model or port are skipped, not taken as the answer for that serial
        // number. With run-3 on COM4 and run-2 on COM3, a search for COM3 takes run-2 as this
        // folder's candidate.
        for (const auto& run : runFoldersNewestFirst(it->path())) {
            const auto info = readRunInfo(run.string());
            if (!info || info->model != model || info->port != port) continue;
            std::error_code tec;
            // On failure this returns the earliest possible time, so such a run loses a tie. The
            // start times are compared as text, which needs a format whose text order is time
            // order; an empty one sorts before all others.
            const auto t = fs::last_write_time(run / "run.json", tec);
            // The time written in the file first; the file's own time breaks
            // ties (and orders runs whose clock was not set).
            if (!best || info->started > best->started ||
                (info->started == best->started && t > bestTime)) {
                best = info;
                bestTime = t;
            }
            break;  // the highest run number of a serial number is its newest
        }
    }
    return best;
}

// The presence of protocols.json marks a run as having a saved set, so the program files have to
// be in place before this is called. The lists run in parallel: programs and files need an entry
// for each folder.
platform::Result<void> writeSavedSet(const SavedSet& set) {
    json folders = json::array();
    for (size_t i = 0; i < set.lists.folders.size(); ++i) {
        json programs = json::array();
        // A program without a file entry is written with an empty file name, which readSavedSet
        // later refuses. Two programs with one file therefore make a set that fails on the second.
        for (size_t k = 0; k < set.lists.programs[i].size(); ++k)
            programs.push_back(
                {{"name", set.lists.programs[i][k]},
                 {"file", k < set.lists.files[i].size() ? set.lists.files[i][k] : ""}});
        folders.push_back({{"name", set.lists.folders[i]}, {"programs", programs}});
    }
    // Only the last part of the reading folder is kept, "first" for run-4/first, and parseSavedSet
    // joins it to the run folder again. A path ending in a separator would store an empty name,
    // which is rejected as damaged.
    const json j = {{"serial", set.serial},
                    {"started", set.started},
                    {"reading", fs::path(set.readingFolder).filename().string()},
                    {"folders", folders}};
    return writeFileAtomically((fs::path(set.runFolder) / "protocols.json").string(),
                               j.dump(2) + "\n");
}

platform::Result<SavedSet> parseSavedSet(const std::string& text, const std::string& runFolder) {
    const std::string manifest = (fs::path(runFolder) / "protocols.json").string();
    const auto damaged = [&]() -> platform::Result<SavedSet> {
        return platform::failure(manifest + " is damaged");
    };
    const auto j = parseObject(text);
    // The contains test has to come first, because operator[] on a const object requires the key
    // to exist.
    if (!j || !j->contains("folders") || !(*j)["folders"].is_array()) return damaged();
    SavedSet set;
    set.runFolder = runFolder;
    set.serial = str(*j, "serial");
    set.started = str(*j, "started");
    const std::string reading = str(*j, "reading");
    // Only the reading's name is checked here. Folder and file names are copied as they stand, and
    // readSavedSet tests them before it builds paths from them.
    if (!plainName(reading)) return damaged();
    set.readingFolder = (fs::path(runFolder) / reading).string();
    // at and get throw on a missing key or a wrong type, and the one handler turns either into the
    // damaged failure, so a partly filled set is never returned.
    try {
        for (const auto& f : (*j)["folders"]) {
            const std::string name = f.at("name").get<std::string>();
            std::vector<std::string> programs, files;
            for (const auto& p : f.at("programs")) {
                programs.push_back(p.at("name").get<std::string>());
                files.push_back(p.at("file").get<std::string>());
            }
            // The three lists grow together, so index i means the same folder in each, and k the
            // same program in programs[i] and files[i]. readSavedSet indexes them without further
            // size checks.
            set.lists.folders.push_back(name);
            set.lists.programs.push_back(std::move(programs));
            set.lists.files.push_back(std::move(files));
        }
    } catch (const json::exception&) {
        return damaged();
    }
    return set;
}

platform::Result<SavedSet> readSavedSet(const std::string& runFolder) {
    const fs::path manifest = fs::path(runFolder) / "protocols.json";
    const platform::FileRead text = platform::readRegularFile(manifest.string(), kRecordFileLimit);
    if (text.status == platform::FileRead::Status::Missing)
        return platform::failure("it holds no checked protocol set (no " + manifest.string() + ")");
    if (!text.ok()) return platform::failure(text.why(manifest.string()));
    auto set = parseSavedSet(text.bytes, runFolder);
    if (!set) return set;
    // Every file is read as the restore will read it: one that is missing,
    // is not a regular file or is larger than a saved program can be fails
    // the set here, before anything is erased.
    const auto& lists = set->lists;
    for (size_t i = 0; i < lists.folders.size(); ++i)
        for (size_t k = 0; k < lists.programs[i].size(); ++k) {
            const std::string which = "the saved protocol \"" + lists.programs[i][k] +
                                      "\" of folder \"" + lists.folders[i] + "\"";
            // A name that is not a plain name was never written.
            if (!plainName(lists.folders[i]) || !plainName(lists.files[i][k]))
                return platform::failure(which + " is missing from " + set->readingFolder);
            const std::string file =
                (fs::path(set->readingFolder) / lists.folders[i] / lists.files[i][k]).string();
            // Only the status matters; the bytes are dropped. The limit is the one for saved
            // programs, not the smaller-purpose limit of the manifest.
            const platform::FileRead saved =
                platform::readRegularFile(file, protocols::kSavedProgramLimit);
            if (saved.status == platform::FileRead::Status::Missing)
                return platform::failure(which + " is missing from " + set->readingFolder);
            if (!saved.ok())
                return platform::failure(which + " cannot be read: " + saved.why(file));
        }
    return set;
}

std::optional<platform::Result<SavedSet>> newestSavedSet(const std::string& serialFolder) {
    std::error_code ec;
    // There are three outcomes: none, a failure, or a set. If run-5 has no manifest, run-4 a
    // damaged one and run-3 a good one, the result is run-4's failure and run-3 is not tried.
    // Testing with symlink_status makes a dangling link count as present, so it is reported
    // instead of passed over.
    for (const auto& run : runFoldersNewestFirst(serialFolder)) {
        // A run that saved no checked set (it failed before, or it was a
        // restore) is passed over; one whose set cannot be read is not.
        if (!fs::exists(fs::symlink_status(run / "protocols.json", ec))) continue;
        auto set = readSavedSet(run.string());
        if (!set)
            return platform::Result<SavedSet>(platform::failure(
                "the protocol set saved in " + run.string() + " cannot be read: " + set.error()));
        return set;
    }
    return std::nullopt;
}

platform::Result<void> writeUnfinished(const std::string& serialFolder, const UnfinishedRun& run) {
    const json j = {{"run", run.runFolder},
                    {"restoreFrom", run.restoreFrom},
                    {"firmwareWritten", run.firmwareWritten}};
    return writeFileAtomically((fs::path(serialFolder) / "unfinished.json").string(),
                               j.dump(2) + "\n");
}

std::optional<UnfinishedRun> readUnfinished(const std::string& serialFolder) {
    const fs::path file = fs::path(serialFolder) / "unfinished.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    // The defaults, no folders and firmware not written, are what a caller gets from an unreadable
    // note, so the firmware then counts as unconfirmed.
    UnfinishedRun run;
    // A note that cannot be read still says that a run did not finish.
    const auto text = readSmall(file, kRecordFileLimit);
    if (const auto j = text ? parseObject(*text) : std::nullopt) {
        run.runFolder = str(*j, "run");
        run.restoreFrom = str(*j, "restoreFrom");
        const auto it = j->find("firmwareWritten");
        // Anything but a real true, including a missing key or the text "true", counts as not
        // written.
        run.firmwareWritten = it != j->end() && it->is_boolean() && it->get<bool>();
    }
    return run;
}

void clearUnfinished(const std::string& serialFolder) {
    // A note that is already gone is no error. A removal that fails is not reported, and the next
    // readUnfinished still finds the note.
    std::error_code ec;
    fs::remove(fs::path(serialFolder) / "unfinished.json", ec);
}

std::string fileSha256(const std::string& path, uint64_t maxBytes) {
    const auto file = platform::readRegularFile(path, maxBytes);
    // An empty file still has a 64-digit digest, so an empty result means only that reading
    // failed. Callers have to test for it before comparing digests. The whole file is held in
    // memory, up to maxBytes.
    if (!file.ok()) return "";
    platform::Sha256 h;
    h.update(file.bytes);
    return h.hexDigest();
}

std::vector<std::pair<std::string, std::string>> parseSha256Sums(const std::string& content) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // 66 is 64 digits, a space and at least one more character. Lines that do not fit, such as
        // comments or blank lines, are skipped without failing the whole list.
        if (line.size() < 66 || line[64] != ' ') continue;
        std::string digest = line.substr(0, 64);
        if (!std::all_of(digest.begin(), digest.end(),
                         [](unsigned char c) { return std::isxdigit(c); }))
            continue;
        // Lower case matches the form fileSha256 returns, so the two can be compared as plain
        // strings.
        std::transform(digest.begin(), digest.end(), digest.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Position 65 follows the first space, and one more space or '*' is removed: " *fw.bin"
        // after the digest gives "fw.bin". A name that begins with a further space keeps it.
        // Repeated names are all kept, in file order.
        std::string name = line.substr(65);
        if (!name.empty() && (name[0] == ' ' || name[0] == '*')) name.erase(0, 1);
        if (!name.empty()) out.emplace_back(name, digest);
    }
    return out;
}

}  // namespace nvx::updater
