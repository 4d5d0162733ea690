/*
 * Words byte counts exactly and turns a refused read into a failure naming the file.
 */
#include "platform/FileAccess.h"

namespace nvx::platform {

std::string byteSizeText(uint64_t bytes) {
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024 || bytes % 1024 != 0) return std::to_string(bytes) + " bytes";
    uint64_t v = bytes / 1024;
    int u = 0;
    // Divides only while nothing is lost: 1048576 becomes "1 MiB", but 1572864 stays "1536 KiB".
    while (u < 3 && v % 1024 == 0 && v >= 1024) {
        v /= 1024;
        ++u;
    }
    return std::to_string(v) + " " + units[u];
}

Result<std::string> readFileBytes(const std::string& path, uint64_t maxBytes) {
    FileRead read = readRegularFile(path, maxBytes);
    if (read.ok()) return std::move(read.bytes);
    return failure(read.why(path));
}

}  // namespace nvx::platform
