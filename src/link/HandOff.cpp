#include "link/HandOff.h"

#include <fstream>
#include <vector>

#include "platform/FileAccess.h"

namespace nvx::link::handoff {

std::string helionForm(int port) { return std::to_string(port) + ",605\r\nAdvancedMode=0\r\n\r\n"; }

std::string quorvaForm(int port) { return std::to_string(port) + ",628\r\n\r\n"; }

namespace {

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Splits at CR LF; false when a bare CR or LF stands anywhere.
bool splitLines(const std::string& content, std::vector<std::string>& lines, std::string* error) {
    std::string line;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
            lines.push_back(line);
            line.clear();
            ++i;
        } else if (c == '\r' || c == '\n') {
            return fail(error, "its lines must end with CR LF, as nvx writes them");
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return true;
}

}  // namespace

std::optional<Request> parse(const std::string& content, std::string* error) {
    if (content.empty()) {
        fail(error,
             "it is empty: a port was chosen but no model was handed over (press Continue in nvx)");
        return std::nullopt;
    }
    std::vector<std::string> lines;
    if (!splitLines(content, lines, error)) return std::nullopt;
    const std::string& first = lines.front();
    const auto comma = first.find(',');
    if (comma == std::string::npos) {
        fail(error, "its first line \"" + first.substr(0, 40) + "\" is not \"port,model\"");
        return std::nullopt;
    }
    const std::string portText = first.substr(0, comma);
    const std::string modelText = first.substr(comma + 1);
    if (!allDigits(portText) || portText.size() > 1 || portText == "0") {
        fail(error, "the port \"" + portText.substr(0, 20) + "\" is not a number from 1 to 9");
        return std::nullopt;
    }
    Request r;
    r.port = portText[0] - '0';
    if (modelText == "605") {
        r.model = ModelCode::Helion;
    } else if (modelText == "628") {
        r.model = ModelCode::Quorva;
    } else {
        fail(error,
             "the model code \"" + modelText.substr(0, 20) +
                 "\" is not one the updater serves (605 for the Helion, 628 for the Quorva)");
        return std::nullopt;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        static const std::string key = "AdvancedMode=";
        if (line.rfind(key, 0) == 0) {
            const std::string value = line.substr(key.size());
            if (value != "0" && value != "1") {
                fail(error, "the line \"" + line.substr(0, 40) +
                                "\" is neither AdvancedMode=0 nor AdvancedMode=1");
                return std::nullopt;
            }
            r.advancedMode = value == "1";
        } else if (!line.empty()) {
            fail(error, "the line \"" + line.substr(0, 40) + "\" is not part of a hand-off file");
            return std::nullopt;
        }
    }
    return r;
}

std::optional<Request> readFile(const std::string& hostPath, std::string* error) {
    const platform::FileRead r = platform::readRegularFile(hostPath, kMaxFileSize);
    switch (r.status) {
        case platform::FileRead::Status::Ok:
            return parse(r.bytes, error);
        case platform::FileRead::Status::NotRegular:
            fail(error, "it " + r.error + " (choose a port in nvx to write it afresh)");
            return std::nullopt;
        case platform::FileRead::Status::TooLarge:
            fail(error, "it is larger than a hand-off file can be (" +
                            std::to_string(kMaxFileSize) + " bytes)");
            return std::nullopt;
        default:
            fail(error, "it does not exist or cannot be read (choose a port in nvx first)");
            return std::nullopt;
    }
}

std::string noteText(const BootLoaderNote& note) {
    return "Port=" + std::to_string(note.port) +
           "\r\nModel=" + std::to_string(static_cast<int>(note.model)) +
           "\r\nSerial=" + note.serial + "\r\nBackup=" + note.backup + "\r\n";
}

std::optional<BootLoaderNote> readNote(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return std::nullopt;
    BootLoaderNote note;
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line) && ++lines < 16) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Port" && value.size() == 1 && value[0] >= '1' && value[0] <= '9')
            note.port = value[0] - '0';
        else if (key == "Model" && (value == "605" || value == "628"))
            note.model = value == "605" ? ModelCode::Helion : ModelCode::Quorva;
        else if (key == "Serial")
            note.serial = value;
        else if (key == "Backup")
            note.backup = value;
    }
    if (note.port == 0) return std::nullopt;
    return note;
}

}  // namespace nvx::link::handoff
