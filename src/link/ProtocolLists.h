// What the last complete protocol save read from the cycler: its folders,
// each folder's programs and the files they were saved to. The restore works
// from these lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvx::link {

struct ProtocolLists {
    int32_t FolderCount = 0;
    std::vector<std::string> FolderNames;
    // Per folder: the program names and the file names they were saved to.
    std::vector<std::vector<std::string>> ProgramNames;
    std::vector<std::vector<std::string>> ProgramFileNames;
    // The lists come from a save that completed (its files are on disk).
    bool Complete = false;
};

}  // namespace nvx::link
