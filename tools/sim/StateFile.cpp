// The simulator's state file: flash sections, stored programs and received
// files as plain text, one item per line, so a test or a person can read
// what arrived. Layout in docs/SIMULATOR.md.
#include <sstream>

#include "sim/CyclerSim.h"

namespace nvx::sim {
namespace {

// Writes the simulated cycler's state as text and reads it back. dumpState() prints a fixed first
// line, then the model, serial and firmware, then each section followed by its memory, each folder
// followed by its programs, and the received files. loadState() takes the same lines and attaches
// a run or program line to the section or folder read last, so the order of lines carries meaning.
// It collects everything in local variables and replaces the simulator's members only at the end.
// This constant is that first line, and loading compares it exactly.
constexpr const char* kMagic = "nvx-cycler-sim state 1";
// A full run line is 4 + 8 + 1 + 64 = 77 characters. Loading does not depend on this length, since
// FlashMemory::write() joins neighbouring pieces again.
constexpr size_t kRunLineBytes = 32;

std::string toHex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // Without the unsigned conversion a byte such as 0xf0 could be negative and index before
        // the digit table.
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Odd length or a character that is no hex digit gives nullopt. Empty input is valid and gives an
// empty string.
std::optional<std::string> fromHex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// Quotes and bytes outside printable ASCII become "?", so a name stays on one line and
// takeQuoted() can stop at the next quote. The replacement is not undone on loading.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) out += (c >= 32 && c < 127 && c != '"') ? c : '?';
    return out + "\"";
}

// Reads `"name"` at the start of `s`; the rest (after one blank) goes to `rest`.
std::optional<std::string> takeQuoted(std::string_view s, std::string* rest) {
    if (s.empty() || s[0] != '"') return std::nullopt;
    const size_t close = s.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = s.substr(close + 1);
    // Only one blank is the separator; further blanks belong to the rest. From "ab" x in quotes
    // and all, the name is ab and the rest is x.
    if (!after.empty() && after[0] == ' ') after.remove_prefix(1);
    if (rest) *rest = std::string(after);
    return std::string(s.substr(1, close - 1));
}

}  // namespace

std::string CyclerSim::dumpState() const {
    std::ostringstream out;
    out << kMagic << "\n";
    out << "model " << toString(m_opt.model) << "\n";
    out << "serial " << m_serial << "\n";
    out << "firmware " << toString(m_firmware) << "\n";
    out << "boot-mode " << (m_bootMode ? 1 : 0) << "\n";
    for (const auto& s : m_sections) {
        out << "section " << s.name << " offset " << s.offset << " complete "
            << (s.complete ? 1 : 0) << " records " << s.records << " bytes " << s.memory.byteCount()
            << " sha256 " << s.memory.digest() << " header " << quoted(s.header) << "\n";
        // A run of 70 bytes at 0x1000 becomes lines at 00001000, 00001020 and 00001040 with 32, 32
        // and 6 bytes.
        for (const auto& [addr, bytes] : s.memory.runs()) {
            for (size_t i = 0; i < bytes.size(); i += kRunLineBytes) {
                char a[16];
                std::snprintf(a, sizeof a, "%08x", static_cast<unsigned>(addr + i));
                out << "run " << a << " " << toHex(std::string_view(bytes).substr(i, kRunLineBytes))
                    << "\n";
            }
        }
    }
    for (const auto& f : m_folders) {
        out << "folder " << quoted(f.name) << "\n";
        for (const auto& p : f.programs)
            out << "program " << quoted(p.name) << " " << p.definition << "\n";
    }
    for (const auto& r : m_received)
        out << "received " << quoted(r.name) << " bytes " << r.size << " sha256 " << r.sha256
            << "\n";
    return out.str();
}

// On failure the simulator keeps the state it had. On success lists are replaced, not merged: a
// file without section lines leaves no sections, and one without a firmware line means Factory.
bool CyclerSim::loadState(std::string_view text, std::string* error) {
    auto fail = [&](int lineNo, const std::string& why) {
        if (error) *error = "state line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNo = 0;
    std::vector<Section> sections;
    std::vector<Folder> folders;
    std::vector<ReceivedFile> received;
    Firmware firmware = Firmware::Factory;
    // Stays in force when the file has no serial line or an empty one.
    std::string serial = m_serial;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNo == 1) {
            if (line != kMagic) return fail(lineNo, "not a simulator state file");
            continue;
        }
        // Skipped lines are counted all the same, so the number in an error message matches the
        // file.
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        const std::string key = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "model") {
            if (rest != toString(m_opt.model))
                return fail(lineNo,
                            "state of a " + rest + ", simulator is a " + toString(m_opt.model));
        } else if (key == "serial") {
            if (!rest.empty()) serial = rest;
        } else if (key == "firmware") {
            if (rest == "factory")
                firmware = Firmware::Factory;
            else if (rest == "partial")
                firmware = Firmware::Partial;
            else if (rest == "complete")
                firmware = Firmware::Complete;
            else
                return fail(lineNo, "unknown firmware state " + rest);
        } else if (key == "boot-mode") {
            // Derived from the firmware state when loading.
        } else if (key == "section") {
            Section s;
            // The header text may hold blanks and words such as "records", so it is cut off before
            // the other fields are split at blanks. The offset h + 8 lands on its opening quote.
            const size_t h = rest.find(" header \"");
            if (h != std::string::npos) {
                if (auto header = takeQuoted(std::string_view(rest).substr(h + 8), nullptr))
                    s.header = *header;
            }
            std::istringstream fields(rest.substr(0, h));
            std::string w;
            int complete = 0;
            if (!(fields >> s.name)) return fail(lineNo, "section without a name");
            while (fields >> w) {
                if (w == "offset")
                    fields >> s.offset;
                else if (w == "complete")
                    fields >> complete;
                else if (w == "records")
                    fields >> s.records;
                else
                    fields >> w;  // bytes, sha256: recomputed from the runs
            }
            s.complete = complete != 0;
            sections.push_back(std::move(s));
        } else if (key == "run") {
            std::istringstream words(rest);
            std::string addr, hex;
            words >> addr >> hex;
            auto bytes = fromHex(hex);
            // A run needs a section line before it, because it is written into the last section
            // read.
            if (sections.empty() || !bytes || addr.empty()) return fail(lineNo, "bad run line");
            sections.back().memory.write(static_cast<uint32_t>(std::stoul(addr, nullptr, 16)),
                                         *bytes);
        } else if (key == "folder") {
            auto name = takeQuoted(rest, nullptr);
            if (!name) return fail(lineNo, "bad folder line");
            folders.push_back({*name, {}});
        } else if (key == "program") {
            std::string definition;
            // The definition is everything after the name, blanks included.
            auto name = takeQuoted(rest, &definition);
            if (!name || folders.empty()) return fail(lineNo, "bad program line");
            folders.back().programs.push_back({*name, definition});
        } else if (key == "received") {
            std::string tail, w;
            auto name = takeQuoted(rest, &tail);
            if (!name) return fail(lineNo, "bad received line");
            ReceivedFile r{*name, 0, ""};
            std::istringstream tw(tail);
            while (tw >> w) {
                if (w == "bytes")
                    tw >> r.size;
                else if (w == "sha256")
                    tw >> r.sha256;
            }
            received.push_back(std::move(r));
        } else {
            return fail(lineNo, "unknown line kind " + key);
        }
    }
    // Empty text never enters the loop, so the first-line check did not catch it.
    if (lineNo == 0) return fail(1, "empty state file");
    m_serial = serial;
    m_firmware = firmware;
    m_sections = std::move(sections);
    m_folders = std::move(folders);
    m_received = std::move(received);
    // The section list has just been replaced, so no section from before the load stays open.
    m_openSection = -1;
    // The boot-mode line of the file plays no part here: partial firmware puts a Helion or Quorva
    // in its boot loader even if the file says 0, and a Bivex never is.
    m_bootMode = m_opt.model != Model::Bivex && (m_opt.bootMode || m_firmware == Firmware::Partial);
    return true;
}

}  // namespace nvx::sim
