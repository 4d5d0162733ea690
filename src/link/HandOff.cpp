/*
 * Builds and reads two small texts: the hand-off that names a port and model for the updater, and
 * the boot loader note with port, model, serial and backup. The readers differ in strictness:
 * parse refuses a hand-off at the first thing it does not recognise and returns the reason, while
 * readNote skips what it cannot use and gives up only when the file cannot be read or no port is
 * found. Both read through a size limit. Writers and readers share no layout definition, so a
 * change to one side must be matched in the other.
 */
#include "link/HandOff.h"

#include <sstream>
#include <vector>

#include "platform/FileAccess.h"

namespace nvx::link::handoff {

// Port 2 gives the lines "2,605", "AdvancedMode=0" and an empty one. The port must be 1 to 9,
// since parse refuses two digits.
std::string helionForm(int port) { return std::to_string(port) + ",605\r\nAdvancedMode=0\r\n\r\n"; }

// There is no AdvancedMode line here, so parse leaves that setting at the Request's default.
std::string quorvaForm(int port) { return std::to_string(port) + ",628\r\n\r\n"; }

namespace {

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits at CR LF; a failure when a bare CR or LF stands anywhere.
platform::Result<void> splitLines(const std::string& content, std::vector<std::string>& lines) {
    std::string line;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        // The pair is tested first and its LF skipped, so only a lone CR or LF reaches the failure
        // below.
        if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
        } else if (c == '\r' || c == '\n') {
            return platform::failure("its lines must end with CR LF, as nvx writes them");
        } else {
            line.push_back(c);
        }
    }
    // Text after the last CR LF still counts as a line, but an empty remainder does not: "2,605"
    // followed by two CR LF gives "2,605" and one empty line.
    if (!line.empty()) lines.push_back(line);
    return {};
}

}  // namespace

platform::Result<Request> parse(const std::string& content) {
    // This check also guarantees that lines.front() exists: content that is not empty either fails
    // in splitLines or yields at least one line.
    if (content.empty()) {
        return platform::failure(
            "it is empty: a port was chosen but no model was handed over (press Continue in nvx)");
    }
    std::vector<std::string> lines;
    if (auto split = splitLines(content, lines); !split) return platform::failure(split.error());
    const std::string& first = lines.front();
    const auto comma = first.find(',');
    if (comma == std::string::npos) {
        return platform::failure("its first line \"" + first.substr(0, 40) +
                                 "\" is not \"port,model\"");
    }
    const std::string portText = first.substr(0, comma);
    // Everything after the first comma is the model, so "2,605,1" gives "605,1" and is refused
    // below.
    const std::string modelText = first.substr(comma + 1);
    // Exactly one digit from 1 to 9 passes; an empty text, "0", "02" and "12" are refused. Taking
    // the port from the first character relies on this.
    if (!allDigits(portText) || portText.size() > 1 || portText == "0") {
        return platform::failure("the port \"" + portText.substr(0, 20) +
                                 "\" is not a number from 1 to 9");
    }
    Request r;
    r.port = portText[0] - '0';
    if (modelText == "605") {
        r.model = ModelCode::Helion;
    } else if (modelText == "628") {
        r.model = ModelCode::Quorva;
    } else {
        return platform::failure(
            "the model code \"" + modelText.substr(0, 20) +
            "\" is not one the updater serves (605 for the Helion, 628 for the Quorva)");
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        static const std::string key = "AdvancedMode=";
        // A prefix test: rfind limited to position 0 matches only at the line's start. If the key
        // stands on two lines, the later value wins.
        if (line.rfind(key, 0) == 0) {
            const std::string value = line.substr(key.size());
            if (value != "0" && value != "1") {
                return platform::failure("the line \"" + line.substr(0, 40) +
                                         "\" is neither AdvancedMode=0 nor AdvancedMode=1");
            }
            r.advancedMode = value == "1";
        } else if (!line.empty()) {
            return platform::failure("the line \"" + line.substr(0, 40) +
                                     "\" is not part of a hand-off file");
        }
    }
    return r;
}

// Failures to read and failures to parse come back alike, as a reason in the Result, so a caller
// can handle both in one place.
platform::Result<Request> readFile(const std::string& hostPath) {
    const platform::FileRead r = platform::readRegularFile(hostPath, kMaxFileSize);
    switch (r.status) {
        case platform::FileRead::Status::Ok:
            return parse(r.bytes);
        case platform::FileRead::Status::NotRegular:
            return platform::failure("it " + r.error +
                                     " (choose a port in nvx to write it afresh)");
        case platform::FileRead::Status::TooLarge:
            return platform::failure("it is larger than a hand-off file can be (" +
                                     std::to_string(kMaxFileSize) + " bytes)");
        default:
            return platform::failure(
                "it does not exist or cannot be read (choose a port in nvx first)");
    }
}

// Serial and backup go in as they are and must hold no line end, since readNote takes one key from
// each line.
std::string noteText(const BootLoaderNote& note) {
    return "Port=" + std::to_string(note.port) +
           "\r\nModel=" + std::to_string(static_cast<int>(note.model)) +
           "\r\nSerial=" + note.serial + "\r\nBackup=" + note.backup + "\r\n";
}

std::optional<BootLoaderNote> readNote(const std::string& hostPath) {
    // Four short lines: a FIFO, a device or anything larger is not a note.
    constexpr uint64_t kMaxNoteSize = 16 * 1024;
    const platform::FileRead file = platform::readRegularFile(hostPath, kMaxNoteSize);
    if (!file.ok()) return std::nullopt;
    std::istringstream in(file.bytes);
    BootLoaderNote note;
    std::string line;
    size_t lines = 0;
    // The count ends the loop on the sixteenth line, so at most fifteen are examined.
    while (std::getline(in, line) && ++lines < 16) {
        // getline cuts at LF and leaves the CR, which would otherwise stay on the value and keep
        // "605" from matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first "=" separates, so a backup value may itself contain one.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // A value that fails its test is passed over, and an earlier usable one stays.
        if (key == "Port" && value.size() == 1 && value[0] >= '1' && value[0] <= '9')
            note.port = value[0] - '0';
        else if (key == "Model" && (value == "605" || value == "628"))
            note.model = value == "605" ? ModelCode::Helion : ModelCode::Quorva;
        else if (key == "Serial")
            note.serial = value;
        else if (key == "Backup")
            note.backup = value;
    }
    // The port is the one value a note cannot do without: "Port=12" alone gives no note, while a
    // missing serial or model still returns one with that field at its default.
    if (note.port == 0) return std::nullopt;
    return note;
}

}  // namespace nvx::link::handoff
