#include "platform/FileAccess.h"

namespace nvx::platform {

std::string byteSizeText(uint64_t bytes) {
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024 || bytes % 1024 != 0) return std::to_string(bytes) + " bytes";
    uint64_t v = bytes / 1024;
    int u = 0;
    while (u < 3 && v % 1024 == 0 && v >= 1024) {
        v /= 1024;
        ++u;
    }
    return std::to_string(v) + " " + units[u];
}

}  // namespace nvx::platform
