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

enum class Protocol { Kermit, Xmodem, XmodemCrc, Xmodem1k, Ymodem, Zmodem };

// "kermit", "xmodem", "xmodem-crc", "xmodem-1k", "ymodem", "zmodem".
std::optional<Protocol> protocolByName(const std::string& name);
std::string protocolName(Protocol p);
// Protocols that carry names and lengths and take several files at once.
bool isBatch(Protocol p);

struct TransferOptions {
    int timeoutMs = 0;        // 0: each engine's own
    bool resume = false;      // ZMODEM: go on from what an earlier try left
    std::string receiveName;  // XMODEM: the name to store under
};

// An engine with the files it needs, owned together.
struct PreparedTransfer {
    std::unique_ptr<Engine> engine;
    std::vector<std::unique_ptr<DiskFileSource>> sources;
    std::unique_ptr<FolderSink> sink;
    std::string error;  // why nothing was prepared
};

// Sending `paths` (XMODEM: the first only) or receiving into `folder`.
PreparedTransfer prepareSend(Protocol p, const std::vector<std::string>& paths,
                             const TransferOptions& options);
PreparedTransfer prepareReceive(Protocol p, const std::string& folder,
                                const TransferOptions& options);

}  // namespace nvx::platform::transfer
