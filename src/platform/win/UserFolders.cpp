// The user's folders and the drives on Windows: settings in %APPDATA%\nvx,
// logs and received files in %LOCALAPPDATA%\nvx, and every drive letter is
// the drive itself.
#include <cctype>

#include "platform/AppConfig.h"
#include "platform/Paths.h"
#include "platform/win/Wide.h"

namespace nvx::platform {

namespace {

std::string knownFolder(const wchar_t* variable) {
    std::string v = win::environment(variable);
    if (v.empty()) v = win::environment(L"USERPROFILE");
    if (v.empty()) v = "C:\\";
    return v;
}

}  // namespace

std::string userConfigHome() { return knownFolder(L"APPDATA"); }
std::string userDataHome() { return knownFolder(L"LOCALAPPDATA"); }
std::string userStateHome() { return knownFolder(L"LOCALAPPDATA"); }

std::string PathMap::defaultDriveRoot(char drive) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))) +
           ":\\";
}

std::string AppConfig::defaultPortDevice(int port) { return "COM" + std::to_string(port); }

}  // namespace nvx::platform
