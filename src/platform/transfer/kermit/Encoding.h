// Prefix encoding of packet data: control characters behind the control
// prefix, 8th-bit quoting when it was agreed, and repeat-count compression.
//
// Each side announces the prefixes it will use when it sends, so a transfer
// has one Encoding for what we send and one for what we receive.
#pragma once

#include <cstddef>
#include <string>

namespace nvx::platform::kermit {

struct Encoding {
    char qctl = '#';  // control prefix
    char qbin = 0;    // 8th-bit prefix, 0 when not in use
    char rept = 0;    // repeat prefix, 0 when not in use
    // Light prefixing: prefix only the control characters that a line or a
    // device on it may act on (NUL, SOH, ^C, CR, DLE, XON, XOFF, ESC, ^\,
    // ^], DEL, their 8-bit twins and 255); the others go as they are, which
    // saves about a tenth of the line on binary files. Off by default: a
    // receiver may rely on getting no bare control characters, which is the
    // protocol's baseline.
    bool light = false;
};

// The control characters that always get the control prefix.
bool alwaysPrefixed(unsigned char c);

// Encode bytes from `in` (n of them) onto `out` until `out` would grow past
// `maxOut` characters. With `text`, each LF goes out as CR LF. Returns how
// many input bytes were taken.
size_t encodeData(const char* in, size_t n, size_t maxOut, const Encoding& e, bool text,
                  std::string& out);
inline std::string encodeAll(const std::string& in, const Encoding& e) {
    std::string out;
    encodeData(in.data(), in.size(), static_cast<size_t>(-1), e, false, out);
    return out;
}

// Decode packet data. Returns false when the data ends inside a prefix
// sequence (the bytes decoded so far are still appended).
bool decodeData(const std::string& in, const Encoding& e, std::string& out);

}  // namespace nvx::platform::kermit
