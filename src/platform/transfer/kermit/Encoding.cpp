// Prefix encoding of packet data (see Encoding.h).
#include "platform/transfer/kermit/Encoding.h"

#include "platform/transfer/kermit/Packet.h"

namespace nvx::platform::kermit {
namespace {}  // namespace

// Turns file bytes into packet characters and back. Encoding picks a run length, encodes one unit
// through encodeByte() and puts the repeat count in front; decoding peels the prefixes off in the
// same order: repeat, 8th bit, control. Both directions must therefore be given the same Encoding.
// The test here ignores the 8th bit, so 0x8D counts as CR.
bool alwaysPrefixed(unsigned char c) {
    switch (c & 0x7F) {
        case 0:
        case 1:
        case 3:
        case 13:
        case 16:
        case 17:
        case 19:
        case 27:
        case 28:
        case 29:
        case 127:
            return true;
        default:
            return c == 255;
    }
}

namespace {

// With qbin '&' and qctl '#', 0x8D becomes "&#M": the 8th bit turns into '&', and 13 ^ 64 is 'M'.
// A prefix character occurring as data is itself prefixed but not flipped, so '#' becomes "##".
void encodeByte(unsigned char b, const Encoding& e, std::string& out) {
    if (e.qbin && (b & 0x80)) {
        out += e.qbin;
        b &= 0x7F;
    }
    const unsigned char b7 = b & 0x7F;
    if ((b7 < 32 || b7 == 127) && (!e.light || alwaysPrefixed(b))) {
        out += e.qctl;
        b ^= 64;
    } else if (b7 == static_cast<unsigned char>(e.qctl) ||
               (e.qbin && b7 == static_cast<unsigned char>(e.qbin)) ||
               (e.rept && b7 == static_cast<unsigned char>(e.rept))) {
        out += e.qctl;
    }
    out += static_cast<char>(b);
}

}  // namespace

size_t encodeData(const char* in, size_t n, size_t maxOut, const Encoding& e, bool text,
                  std::string& out) {
    size_t i = 0;
    std::string unit;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const bool lineEnd = text && c == '\n';
        size_t run = 1;
        // A repeat count covers one encoded character, so a line end, which goes out as two, is
        // left out. The limit of 94 keeps the count printable: 94 + 32 is '~'.
        if (e.rept && !lineEnd) {
            while (i + run < n && run < 94 && static_cast<unsigned char>(in[i + run]) == c) ++run;
        }
        unit.clear();
        if (lineEnd) encodeByte('\r', e, unit);
        encodeByte(c, e, unit);
        std::string piece;
        size_t taken = 1;
        // A repeat sequence costs two characters: worth it from three bytes
        // on, or from two when each byte needs a prefix.
        if (run >= 3 || (run == 2 && unit.size() > 2)) {
            // Five 'a' bytes become "~%a", as 5 + 32 is '%'. A pair gets here only when its unit
            // has both prefixes: five characters instead of six.
            piece += e.rept;
            piece += tochar(static_cast<int>(run));
            piece += unit;
            taken = run;
        } else {
            piece = unit;
        }
        // A piece goes in whole or not at all, because decodeData() rejects a sequence cut off at
        // the packet's end. The result can be 0 when even the first piece does not fit.
        if (out.size() + piece.size() > maxOut) break;
        out += piece;
        i += taken;
    }
    return i;
}

bool decodeData(const std::string& in, const Encoding& e, std::string& out) {
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        char a = in[i++];
        int repeat = 1;
        if (e.rept && a == e.rept) {
            if (i + 1 > n) return false;
            repeat = unchar(in[i++]);
            if (i >= n) return false;
            a = in[i++];
        }
        unsigned char high = 0;
        if (e.qbin && a == e.qbin) {
            if (i >= n) return false;
            high = 0x80;
            a = in[i++];
        }
        if (a == e.qctl) {
            if (i >= n) return false;
            a = in[i++];
            const unsigned char a7 = static_cast<unsigned char>(a) & 0x7F;
            // Only 63 to 95 stand for control characters; anything else after the prefix, such as
            // the second '#' of "##", is literal.
            if (a7 == 63 || (a7 >= 64 && a7 <= 95)) a = ctl(a);
        }
        out.append(static_cast<size_t>(repeat),
                   static_cast<char>(static_cast<unsigned char>(a) | high));
    }
    return true;
}

}  // namespace nvx::platform::kermit
