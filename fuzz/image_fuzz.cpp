// The image loader on any file content: records are the non-empty lines,
// never more than the record table holds.
#include <cstdlib>
#include <string>
#include <vector>

#include "flash/Flasher.h"
#include "link/LinkState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> records;
    const bool whole = nvx::flash::SplitImageRecords(content, records);
    if (records.size() > static_cast<size_t>(nvx::link::LinkState::kImageRecordCount)) std::abort();
    for (const auto& r : records)
        if (r.empty() || r.find_first_of("\r\n") != std::string::npos) std::abort();
    if (whole && content.find_first_not_of("\r\n") == std::string::npos && !records.empty())
        std::abort();
    return 0;
}
