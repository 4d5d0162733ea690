// Names and files of saved protocols (see ProtocolFiles.h).
#include "protocols/ProtocolFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/HostPath.h"
#include "platform/Text.h"

namespace nvx::protocols {

// The stray line ends and quotes are filtered out one character at a time, so 2,"A","B" and its
// line end become 2,A,B. Commas stay, because SplitNameList cuts at them.
std::string CleanListReply(const std::string& reply) {
    // The reply ends with the line end the collector made of the cycler's
    // (CR LF, CR or LF alone: each is a line end a cycler may send). The
    // cut takes that line end whatever its length; a fixed cut of three
    // characters fits CR LF and CR only, and with LF alone it took the
    // last name's closing quote and last letter.
    size_t end = reply.size();
    while (end > 0 && (reply[end - 1] == '\r' || reply[end - 1] == '\n')) --end;
    const std::string kept = reply.substr(0, end);
    std::string out;
    for (char c : kept)
        if (c != '\r' && c != '\n' && c != '"') out.push_back(c);
    return out;
}

// The text is first cut at every comma, then field 0 is read as the count and checked against the
// number of fields. Empty text gives one empty field, hence count 0, no names and not well formed.
NameList SplitNameList(const std::string& cleaned) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : cleaned) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    // The last field has no comma after it and is added here. This also means there is at least
    // one field, which fields.front() below relies on.
    fields.push_back(field);

    NameList list;
    // A count that is not a number is no count: leading digits only, as a
    // number read from text.
    const std::string& head = fields.front();
    size_t i = 0;
    while (i < head.size() && head[i] == ' ') ++i;
    const size_t digitsFrom = i;
    long n = 0;
    // The bound is tested before each digit, so n ends at 999999 at most and fits an int. Digits
    // left over keep i short of the end: "1234567" stops after six digits and is not well formed.
    while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])) && n < 100000)
        n = n * 10 + (head[i++] - '0');
    const bool digits = i > digitsFrom;
    while (i < head.size() && head[i] == ' ') ++i;
    list.count = static_cast<int>(n);
    // "2,A,B" has three fields, 2 + 1, and passes; "2,A" fails but still yields the name A. A lone
    // "0" passes as an empty list.
    list.wellFormed = digits && i == head.size() && fields.size() == static_cast<size_t>(n) + 1;
    for (size_t k = 1; k < fields.size() && static_cast<int>(k) <= list.count; ++k)
        list.names.push_back(fields[k]);
    return list;
}

// Each character is replaced by one other, so the length stays: "PCR-2.1" becomes "PCR_2!1".
// Different names can meet ("A-B" and "A_B"), which UniqueFileName can resolve. A backslash is
// left as it is, so NameStaysInside is still needed afterwards.
std::string SafeFileName(const std::string& programName) {
    std::string out = programName;
    for (char& c : out) {
        switch (c) {
            case '/':
                c = '$';
                break;
            case ':':
                c = '%';
                break;
            case '?':
                c = '^';
                break;
            case '<':
                c = '~';
                break;
            case '>':
                c = '{';
                break;
            case '*':
                c = '#';
                break;
            case '.':
                c = '!';
                break;
            case '-':
                c = '_';
                break;
            case '|':
                c = '@';
                break;
            default:
                break;
        }
    }
    return out;
}

bool IsListReply(const std::string& reply, bool blankMeansNone) {
    if (blankMeansNone && reply.find_first_not_of("\r\n") == std::string::npos) return true;
    // A blank reply without the flag fails here, since its field 0 has no digits.
    return SplitNameList(CleanListReply(reply)).wellFormed;
}

bool IsDefinitionReply(const std::string& reply) {
    std::string definition;
    for (const std::string& line : SplitLines(reply)) {
        if (line.empty()) continue;
        if (!definition.empty()) return false;  // two answers run together
        definition = line;
    }
    if (definition.empty()) return false;
    // "E5" is refused, while "EXT" or a lone "E" goes on to the character test.
    if (definition.size() > 1 && definition[0] == 'E' &&
        std::isdigit(static_cast<unsigned char>(definition[1])))
        return false;
    // Bytes from 0x80 up fail whether char is signed (they are negative) or not (they are above
    // 0x7e).
    return std::all_of(definition.begin(), definition.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool NameStaysInside(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    // The length of 4 is given because the constructor would otherwise stop at the NUL and leave
    // it out of the set.
    return name.find_first_of(std::string("\\:/\0", 4)) == std::string::npos;
}

// Does not check the names: call NameStaysInside first, as an absolute name on the right of /
// would replace the base.
std::filesystem::path ProtocolPath(const std::filesystem::path& base, const std::string& folder,
                                   const std::string& file) {
    std::filesystem::path p = base / platform::fsPath(platform::cp1252ToUtf8(folder));
    // Joining an empty name would add a trailing separator, so it is left out and the folder's own
    // path is returned.
    if (!file.empty()) p /= platform::fsPath(platform::cp1252ToUtf8(file));
    return p;
}

namespace {
bool sameName(const std::string& a, const std::string& b) {
    // The sizes are compared first, so std::equal does not run past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::string UniqueFileName(const std::string& fileName, const std::vector<std::string>& taken) {
    auto isTaken = [&](const std::string& candidate) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return sameName(t, candidate); });
    };
    std::string candidate = fileName;
    // The number goes on the original name, not on the last candidate: with "pcr" and "PCR(2)"
    // taken, "PCR" becomes "PCR(3)". The loop ends because the candidates all differ and the list
    // is finite.
    for (int n = 2; isTaken(candidate); ++n) candidate = fileName + "(" + std::to_string(n) + ")";
    return candidate;
}

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // Skips the LF of a CR LF pair, which would otherwise add an empty line.
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        } else {
            line.push_back(c);
        }
    }
    // Keeps a last line without a line end; text that ends with one gets no extra empty line.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace nvx::protocols
