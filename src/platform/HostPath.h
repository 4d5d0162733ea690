// Host paths are UTF-8 strings everywhere in the program; these two are the
// one door between them and std::filesystem. On Windows a path object made
// from a plain string, or read back with string(), goes through the ANSI
// code page and garbles every name outside it ("café.txt" becomes
// "cafÃ©.txt"); the UTF-8 forms reach the system's wide calls unchanged.
// scripts/check-paths.pl refuses any other way through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nvx::platform {

inline std::filesystem::path fsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace nvx::platform
