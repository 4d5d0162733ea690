/*
 * Converts the record of a run to one JSON line and back, appends such lines to the history file,
 * reads the file, and formats records as a table or a report. toJsonLine() and fromJsonLine() must
 * agree on the key names, since a top-level key that the reader does not find can read back as
 * empty without an error. appendHistory() starts each record on a line of its own, and
 * parseHistory() notes the number of a damaged line and goes on, so one bad line does not cost the
 * others. The two formatters work on records in memory and touch no file.
 */
#include "updater/History.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/FileAccess.h"

namespace nvx::updater {

using nlohmann::json;
namespace fs = std::filesystem;

// The result holds no line break: an indent of -1 makes dump() write compact text, and line breaks
// inside the texts are escaped. parseHistory() depends on this, as it splits the file at line
// breaks.
std::string toJsonLine(const RunRecord& r) {
    json images = json::array();
    for (const auto& i : r.images)
        images.push_back({{"name", i.name}, {"sha256", i.sha256}, {"confirmed", i.confirmed}});
    json steps = json::array();
    for (const auto& s : r.steps)
        steps.push_back({{"step", s.name}, {"ms", s.ms}, {"outcome", s.outcome}});
    const json j = {{"kind", r.kind},
                    {"started", r.started},
                    {"ended", r.ended},
                    {"host", r.host},
                    {"user", r.user},
                    {"port", r.port},
                    {"device", r.device},
                    {"model", r.model},
                    {"serial", r.serial},
                    {"firmwareBefore", r.firmwareBefore},
                    {"firmwareAfter", r.firmwareAfter},
                    {"packageVersion", r.packageVersion},
                    {"images", images},
                    {"protocols",
                     {{"foldersSaved", r.foldersSaved},
                      {"programsSaved", r.programsSaved},
                      {"foldersRestored", r.foldersRestored},
                      {"programsRestored", r.programsRestored},
                      {"backupFolder", r.backupFolder},
                      {"restoredFrom", r.restoredFrom}}},
                    {"steps", steps},
                    {"outcome", r.outcome},
                    {"cyclerLeft", r.cyclerLeft},
                    {"message", r.message}};
    // Texts from the cycler may hold bytes that are not UTF-8: replace them
    // rather than lose the record.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives nothing for text that is not a JSON object, for a field of the wrong type, and for an
// image or step that lacks a required key. Other absent fields read as empty, zero or false.
std::optional<RunRecord> fromJsonLine(const std::string& line) {
    // With exceptions turned off, parse() reports bad text as a discarded value.
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    RunRecord r;
    try {
        // get() throws when a key holds something other than a string, for example a number in
        // "serial"; the handler below turns that into an unreadable record.
        auto s = [&](const char* key) {
            return j.contains(key) ? j.at(key).get<std::string>() : std::string();
        };
        r.kind = s("kind");
        r.started = s("started");
        r.ended = s("ended");
        r.host = s("host");
        r.user = s("user");
        r.port = s("port");
        r.device = s("device");
        r.model = s("model");
        r.serial = s("serial");
        r.firmwareBefore = s("firmwareBefore");
        r.firmwareAfter = s("firmwareAfter");
        r.packageVersion = s("packageVersion");
        r.outcome = s("outcome");
        r.cyclerLeft = s("cyclerLeft");
        r.message = s("message");
        if (j.contains("images"))
            for (const auto& i : j.at("images"))
                r.images.push_back({i.at("name").get<std::string>(),
                                    i.at("sha256").get<std::string>(),
                                    i.value("confirmed", false)});
        if (j.contains("steps"))
            for (const auto& st : j.at("steps"))
                r.steps.push_back({st.at("step").get<std::string>(), st.at("ms").get<int64_t>(),
                                   st.at("outcome").get<std::string>()});
        if (j.contains("protocols")) {
            const auto& p = j.at("protocols");
            r.foldersSaved = p.value("foldersSaved", 0);
            r.programsSaved = p.value("programsSaved", 0);
            r.foldersRestored = p.value("foldersRestored", 0);
            r.programsRestored = p.value("programsRestored", 0);
            r.backupFolder = p.value("backupFolder", std::string());
            r.restoredFrom = p.value("restoredFrom", std::string());
        }
    } catch (const json::exception&) {
        return std::nullopt;
    }
    // A finished run has an outcome, so an object without one, such as {}, is not taken for a
    // record.
    if (r.outcome.empty()) return std::nullopt;
    return r;
}

platform::Result<void> appendHistory(const std::string& hostPath, const RunRecord& r) {
    std::error_code ec;
    // The error code is not looked at: if the folder could not be made, the open below fails and
    // gives the cause.
    fs::create_directories(fs::path(hostPath).parent_path(), ec);
    std::string cause;
    platform::OutputFile f =
        platform::OutputFile::open(hostPath, platform::OutputFile::Mode::Append, &cause);
    if (!f.valid()) return platform::failure(hostPath + ": " + cause);
    // The lock comes before lastByte() because updaters on different ports may append at the same
    // time, and the check and the write must see the same end of file.
    f.lockExclusive();
    std::string line = toJsonLine(r) + "\n";
    // A line torn by an earlier crash would swallow this record: start on a
    // line of its own.
    const int last = f.lastByte();
    // A negative lastByte() gets no extra line break. After a torn end such as {"ki the text
    // becomes a line break, the record and a line break, so the torn part stays alone and is
    // listed as damaged.
    if (last >= 0 && last != '\n') line.insert(0, "\n");
    // sync() runs only after a good write, and its failure fails the append too.
    const bool ok = f.write(line, &cause) && f.sync(&cause);
    f.close(nullptr);
    if (!ok) return platform::failure(hostPath + ": " + cause);
    return {};
}

// A missing file is not an error: it sets missing and leaves error empty, so a computer without
// runs can be told from one whose history cannot be read.
HistoryRead readHistory(const std::string& hostPath, uint64_t maxBytes) {
    const platform::FileRead file = platform::readRegularFile(hostPath, maxBytes);
    if (file.status == platform::FileRead::Status::Missing) {
        HistoryRead out;
        out.missing = true;
        return out;
    }
    if (!file.ok()) {
        HistoryRead out;
        out.error = file.why(hostPath);
        return out;
    }
    return parseHistory(file.bytes);
}

HistoryRead parseHistory(const std::string& text) {
    HistoryRead out;
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // After a final line break at equals the text's size and the loop ends, so no extra empty
        // line is seen.
        at = end + 1;
        ++number;
        // Without this a line holding just \r would not pass as blank and would be listed as
        // damaged.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (auto r = fromJsonLine(line))
            out.records.push_back(std::move(*r));
        else
            out.damagedLines.push_back(number);
    }
    return out;
}

namespace {
// Fills or cuts to exactly w bytes and marks a cut with ~: at width 14 a text of 15 bytes keeps 13
// and the mark. w must be at least 1, or w - 1 wraps around.
std::string pad(std::string s, size_t w) {
    if (s.size() > w) s = s.substr(0, w - 1) + "~";
    s.resize(w, ' ');
    return s;
}
// One decimal is kept, so 3540 ms becomes "3.5 s".
std::string seconds(int64_t ms) {
    std::ostringstream o;
    o.setf(std::ios::fixed);
    o.precision(1);
    o << static_cast<double>(ms) / 1000.0 << " s";
    return o.str();
}
}  // namespace

// The Protocols column shows programs saved, a slash and programs restored. The outcome stands
// last without padding, so its boot loader remark is never cut.
std::string historyTable(const std::vector<RunRecord>& records) {
    std::ostringstream o;
    o << pad("Started", 21) << pad("Kind", 12) << pad("Port", 14) << pad("Serial", 10)
      << pad("Firmware", 16) << pad("Package", 9) << pad("Protocols", 11) << "Outcome\n";
    for (const auto& r : records) {
        const std::string fw = (r.firmwareBefore.empty() ? "?" : r.firmwareBefore) + " -> " +
                               (r.firmwareAfter.empty() ? "?" : r.firmwareAfter);
        const std::string protocols =
            std::to_string(r.programsSaved) + "/" + std::to_string(r.programsRestored);
        std::string outcome = r.outcome;
        if (r.cyclerLeft == "boot loader") outcome += " (left in boot loader)";
        o << pad(r.started, 21) << pad(r.kind, 12) << pad(r.device.empty() ? r.port : r.device, 14)
          << pad(r.serial, 10) << pad(fw, 16) << pad(r.packageVersion, 9) << pad(protocols, 11)
          << outcome << "\n";
    }
    return o.str();
}

// The device follows the port in brackets only when it is set and differs from the port. An
// unknown firmware is shown as "?" here and in the table.
std::string runReport(const RunRecord& r) {
    std::ostringstream o;
    o << "Firmware update report\n"
      << "======================\n\n"
      << "Outcome:          " << r.outcome << "\n"
      << "Message:          " << r.message << "\n"
      << "Kind of run:      " << r.kind << "\n"
      << "Started:          " << r.started << "\n"
      << "Ended:            " << r.ended << "\n"
      << "Computer, user:   " << r.host << ", " << r.user << "\n"
      << "Port:             " << r.port
      << (r.device.empty() || r.device == r.port ? "" : " (" + r.device + ")") << "\n"
      << "Cycler:           " << r.model << ", serial number "
      << (r.serial.empty() ? "unknown" : r.serial) << "\n"
      << "Firmware:         " << (r.firmwareBefore.empty() ? "?" : r.firmwareBefore) << " -> "
      << (r.firmwareAfter.empty() ? "?" : r.firmwareAfter) << "\n"
      << "Package version:  " << r.packageVersion << "\n"
      << "Cycler left:      " << r.cyclerLeft << "\n\n"
      << "Protocols saved:    " << r.foldersSaved << " folders, " << r.programsSaved
      << " programs\n"
      << "Protocols restored: " << r.foldersRestored << " folders, " << r.programsRestored
      << " programs" << (r.restoredFrom.empty() ? std::string() : " from " + r.restoredFrom) << "\n"
      << "Backup folder:      " << r.backupFolder << "\n\n"
      << "Images (SHA-256):\n";
    for (const auto& i : r.images)
        o << "  " << pad(i.name, 14) << i.sha256 << (i.confirmed ? "  confirmed" : "") << "\n";
    o << "\nSteps:\n";
    for (const auto& s : r.steps)
        o << "  " << pad(s.name, 34) << pad(seconds(s.ms), 10) << s.outcome << "\n";
    return o.str();
}

}  // namespace nvx::updater
