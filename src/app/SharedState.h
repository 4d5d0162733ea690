// Shared records that belong to no single screen: what the directory search
// found, the Bivex flags, the Kermit transfer's state and the protocol
// lists of the last save. One instance each, owned by the System.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvx::app {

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

struct ProtocolLists {
    int32_t FolderCount = 0;
    std::vector<std::string> FolderNames;
    // Per folder: the program names and the file names they were saved to.
    std::vector<std::vector<std::string>> ProgramNames;
    std::vector<std::vector<std::string>> ProgramFileNames;
};

}  // namespace nvx::app
