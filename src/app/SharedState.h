// Shared records that belong to no single screen: what the directory search
// found, the Bivex flags, the Kermit transfer's state (the protocol
// lists of the last save live with the protocols). One instance each, owned by the System.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/ProtocolLists.h"

namespace nvx::app {

using ProtocolLists = protocols::ProtocolLists;

struct SearchResults {
    std::string InstallDrive;  // drive root such as "C:\"
    std::string BivexFolder;
    std::string HelionFolder;
    std::string QuorvaFolder;
    std::string BivexVersionFile;
    std::string HelionVersionFile;
    std::string QuorvaVersionFile;
    bool SearchInProgress = false;
};

struct TransferFlags {
    int32_t TransferState = 0;    // 5 while a Kermit transfer runs, 1 success, -1 failure
    int32_t TransferRunning = 0;  // 1 while a transfer is being polled
    int16_t SentFileCount = 0;
    std::string SendFileName;
    bool BivexFrontEnd106 = false;
    bool BivexCloseQuietly = false;
};

}  // namespace nvx::app
