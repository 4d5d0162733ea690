// The Send-Init exchange (see SendInit.h).
#include "platform/transfer/kermit/SendInit.h"

#include <algorithm>

#include "platform/transfer/kermit/Packet.h"

namespace nvx::platform::kermit {
namespace {

// Writes our offer as a string of one-character fields, reads the peer's, and combines the two
// into the settings for a transfer. Fields are known only by position, so toData and fromData must
// keep the same order. negotiate settles on what both sides support, falling back to plain
// behaviour where they differ.
constexpr int kCapaMore = 1;
constexpr int kCapaLong = 2;
constexpr int kCapaWindows = 4;
constexpr int kCapaAttributes = 8;

// Leaves out the space and 63 to 95, so the answers 'Y' and 'N' can't be mistaken for a prefix.
bool isPrefixChar(char c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

}  // namespace

std::string SendInitParams::toData() const {
    std::string d;
    d += tochar(maxLen);
    d += tochar(timeoutSec);
    d += tochar(padCount);
    d += ctl(padChar);
    d += tochar(eol);
    d += qctl;
    d += qbin;
    d += static_cast<char>('0' + checkType);
    d += rept;
    d += tochar((longPackets ? kCapaLong : 0) | (slidingWindows ? kCapaWindows : 0) |
                (attributes ? kCapaAttributes : 0));
    d += tochar(window);
    // Two base-95 digits: 500 becomes 5 and 25, which fromData turns back into 5 * 95 + 25.
    d += tochar(maxLongLen / 95);
    d += tochar(maxLongLen % 95);
    return d;
}

SendInitParams SendInitParams::fromData(const std::string& d) {
    SendInitParams p;
    // A blank field counts as missing and keeps its default.
    auto has = [&](size_t i) { return d.size() > i && d[i] != ' '; };
    if (has(0)) p.maxLen = std::clamp(unchar(d[0]), 10, kMaxShortLen);
    if (has(1)) p.timeoutSec = unchar(d[1]);
    if (has(2)) p.padCount = unchar(d[2]);
    if (has(3)) p.padChar = ctl(d[3]);
    if (has(4)) p.eol = static_cast<char>(unchar(d[4]));
    if (has(5)) p.qctl = d[5];
    if (has(6)) p.qbin = d[6];
    if (has(7) && d[7] >= '1' && d[7] <= '3') p.checkType = d[7] - '0';
    if (d.size() > 8) p.rept = d[8];
    size_t i = 9;
    if (d.size() > i) {
        const int capas = unchar(d[i]);
        p.longPackets = capas & kCapaLong;
        p.slidingWindows = capas & kCapaWindows;
        p.attributes = capas & kCapaAttributes;
        while (i < d.size() && (unchar(d[i]) & kCapaMore)) ++i;  // further capability bytes
        // Steps past the last capability byte; with just one, the window is at index 10 and the
        // long length at 11 and 12.
        ++i;
        if (d.size() > i) p.window = std::clamp(unchar(d[i]), 1, 31);
        if (d.size() > i + 2) {
            p.maxLongLen = unchar(d[i + 1]) * 95 + unchar(d[i + 2]);
            if (p.maxLongLen == 0) p.maxLongLen = 500;
        }
    }
    if (p.eol == 0) p.eol = '\r';
    return p;
}

Negotiated negotiate(const SendInitParams& mine, const SendInitParams& theirs, int ourLongLimit) {
    Negotiated n;
    n.checkType = mine.checkType == theirs.checkType ? mine.checkType : 1;
    n.window =
        (mine.slidingWindows && theirs.slidingWindows) ? std::min(mine.window, theirs.window) : 1;
    n.longPackets = mine.longPackets && theirs.longPackets;
    n.sendLimit = theirs.maxLen;
    // The peer's long limit is capped by ours, but never drops below its standard length.
    if (n.longPackets)
        n.sendLimit = std::max(theirs.maxLen, std::min(theirs.maxLongLen, ourLongLimit));
    n.attributes = mine.attributes && theirs.attributes;

    char qbin = 0;
    // One side must name a prefix and the other accept it or name the same: '&' with 'Y' gives
    // '&', while '&' with 'N' or two 'Y's give none.
    if (isPrefixChar(mine.qbin) && (theirs.qbin == 'Y' || theirs.qbin == mine.qbin)) {
        qbin = mine.qbin;
    } else if (isPrefixChar(theirs.qbin) && (mine.qbin == 'Y' || mine.qbin == theirs.qbin)) {
        qbin = theirs.qbin;
    }
    const char rept = (mine.rept == theirs.rept && isPrefixChar(mine.rept)) ? mine.rept : 0;
    // Each direction uses its sender's own control prefix; the other two prefixes are shared.
    n.tx = Encoding{mine.qctl, qbin, rept};
    n.rx = Encoding{theirs.qctl, qbin, rept};
    n.peerEol = theirs.eol;
    n.peerPadCount = theirs.padCount;
    n.peerPadChar = theirs.padChar;
    return n;
}

}  // namespace nvx::platform::kermit
