// The CCOMM.INI loader on any file content.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made on the first call and reused after it, so a long run keeps rewriting a single file in
    // /tmp.
    static const std::string path = [] {
        char name[] = "/tmp/nvx-ccomm-fuzz-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // The mapping ignores the name it is given, so whichever file the loader asks for is the input
    // just written.
    nvx::platform::ProfileFiles profile([](const std::string&) { return path; });
    nvx::app::CommSettings settings;
    nvx::app::LoadCommSettings(profile, settings);
    return 0;
}
