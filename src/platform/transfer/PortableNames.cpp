// Received file names that any system can store (see PortableNames.h).
#include "platform/transfer/PortableNames.h"

#include <cctype>

namespace nvx::platform::transfer {

namespace {

// Turns a received name into a storable one in a fixed order: forbidden characters are replaced,
// the tail is trimmed, and only then is the stem tested for a device name, so the test sees the
// name as it will be stored. The comparison upper-cases only the received side, so the names it is
// given to match must be written in capitals.
bool sameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
            return false;
    // Both must end together: "CO" and "CONX" each agree with "CON" as far as the loop goes, yet
    // neither matches.
    return i == a.size() && !b[i];
}

bool isDeviceName(std::string stem) {
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (sameIgnoringCase(stem, device)) return true;
    if (stem.size() < 4) return false;
    const std::string prefix = stem.substr(0, 3);
    if (!sameIgnoringCase(prefix, "COM") && !sameIgnoringCase(prefix, "LPT")) return false;
    const std::string number = stem.substr(3);
    // Exactly one digit counts, so "COM7" is a device name and "COM10" is not.
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    // The superscript digits one, two and three, in UTF-8.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::string portableName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '/':
            case '\\':
            case '|':
            case '?':
            case '*':
                c = '_';
                break;
            default:
                break;
        }
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "_";
    // Without a dot, find() gives npos and the whole name is the stem. "aux .txt" gives the stem
    // "aux ", which matches once its space is dropped, and becomes "_aux .txt".
    if (isDeviceName(out.substr(0, out.find('.')))) out = "_" + out;
    return out;
}

}  // namespace nvx::platform::transfer
