// Shared records that belong to no single screen: what the directory search
// found and the Bivex flags with the Kermit transfer's state. One instance
// each, owned by the program's composition root and given to the screens
// that read or write them.
#pragma once

#include <cstdint>
#include <string>

namespace nvx::ui {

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

}  // namespace nvx::ui
