// The program's version, as every program of the package prints it for
// --version. The build sets NVX_VERSION from the project's version.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef NVX_VERSION
#define NVX_VERSION "0.0"
#endif

namespace nvx::platform {

inline constexpr const char* kVersion = NVX_VERSION;

// True (after printing "<program> <version>") when the arguments ask for
// the version.
inline bool printedVersion(int argc, char** argv, const char* program) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program, kVersion);
            return true;
        }
    return false;
}

}  // namespace nvx::platform
