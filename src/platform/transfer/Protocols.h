// The transfer protocols by name, and an engine for each with the files it
// sends or the folder it stores into: what the command-line tool and the
// transfer windows share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/Engine.h"

namespace nvx::platform::transfer {

enum class Protocol { Kermit, Xmodem, XmodemCrc, Xmodem1k, Ymodem, Zmodem, Ascii };

// "kermit", "xmodem", "xmodem-crc", "xmodem-1k", "ymodem", "zmodem", "ascii".
std::optional<Protocol> protocolByName(const std::string& name);
std::string protocolName(Protocol p);
// Protocols that carry names and lengths and take several files at once.
bool isBatch(Protocol p);

struct TransferOptions {
    int timeoutMs = 0;        // 0: each engine's own
    bool resume = false;      // ZMODEM: go on from what an earlier try left
    std::string receiveName;  // XMODEM, ASCII: the name to store under
    // ASCII send: what ends each line, and the pause after each line. The
    // program's own setting for command lines, SEND_CRLF_WITH_CR, maps to
    // "\r\n" when on (any value but 0) and "\r" when off, as the command
    // channel ends its lines.
    std::string lineEnd = "\r\n";
    int lineDelayMs = 0;
    // Kermit: prefix only the control characters a line may act on
    // (nvx.ini [Kermit] LightPrefixing).
    bool kermitLightPrefixing = false;
    // Kermit: the line's parity ('n' none, 'e' even, 'o' odd, 'm' mark, 's'
    // space), made and taken off by the engine itself.
    char kermitParity = 'n';
};

// An engine with the files it needs, owned together.
struct PreparedTransfer {
    std::unique_ptr<Engine> engine;
    std::vector<std::unique_ptr<DiskFileSource>> sources;
    std::unique_ptr<FolderSink> sink;
    std::string error;  // why nothing was prepared
};

// Sending `paths` (XMODEM, ASCII: the first only) or receiving into
// `folder`. An ASCII receive is a capture that runs until it is aborted.
PreparedTransfer prepareSend(Protocol p, const std::vector<std::string>& paths,
                             const TransferOptions& options);
PreparedTransfer prepareReceive(Protocol p, const std::string& folder,
                                const TransferOptions& options);

}  // namespace nvx::platform::transfer
