// The user's folders and the drives on Windows: settings in %APPDATA%\nvx,
// logs and received files in %LOCALAPPDATA%\nvx, every drive letter is the
// drive itself, and the program's own folder is %ProgramData%\Norvane\NVX
// for what the program writes (a standard user may write there; the
// installer lets the lab's users share it; a per-user install under
// %LOCALAPPDATA% uses %LOCALAPPDATA%\Norvane\NVX) over the folder it was
// installed in for the rest.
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

namespace {

// Whether `path` lies in `folder` (no regard to case, either separator).
bool within(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size()) return false;
    for (size_t i = 0; i < folder.size(); ++i) {
        const char a = path[i] == '/' ? '\\' : path[i];
        const char b = folder[i] == '/' ? '\\' : folder[i];
        if (std::tolower(static_cast<unsigned char>(a)) !=
            std::tolower(static_cast<unsigned char>(b)))
            return false;
    }
    return path[folder.size()] == '\\' || path[folder.size()] == '/';
}

}  // namespace

std::string defaultProgramDataFolder() {
    // A per-user install (no administrator) keeps its data with the user.
    const std::string local = win::environment(L"LOCALAPPDATA");
    if (within(installFolder(), local)) return local + "\\Norvane\\NVX";
    std::string v = win::environment(L"ProgramData");
    if (v.empty()) v = "C:\\ProgramData";
    return v + "\\Norvane\\NVX";
}

std::string installFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : win::narrow(path.substr(0, slash));
}

std::string PathMap::defaultDriveRoot(char drive) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))) +
           ":\\";
}

std::string AppConfig::defaultPortDevice(int port) { return "COM" + std::to_string(port); }

}  // namespace nvx::platform
