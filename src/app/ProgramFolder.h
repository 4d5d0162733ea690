// The program folder on drive C ("C:\Program Files\Norvane\NVX") and what
// it must hold before the start screen can serve a user: the download
// folder, the help text Help opens, the updater Continue hands over to, and
// the modem database beside CCOMM.INI. An installed nvx lays it out itself
// on its first start from the files installed with it (share/nvx beside
// bin/, nvx-updater beside nvx); nvx-install does the same on demand and
// refreshes what is already there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nvx::platform {
class PathMap;
}

namespace nvx::app {

inline constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\NVX";
inline constexpr const char* kUpdaterName = "NV Thermal Cycler Update Utility.exe";

// What an installation ships for the program folder; an empty path when it
// was not found.
struct InstalledFiles {
    std::filesystem::path readme;   // help/readme.txt
    std::filesystem::path modems;   // modems.ini
    std::filesystem::path updater;  // the nvx-updater program
    std::filesystem::path programDir;
};

// Looks for the shipped files of the programs in programDir: the data in
// programDir/../share/nvx, then in each of dataDirs; the updater beside them.
InstalledFiles findInstalledFiles(const std::filesystem::path& programDir,
                                  const std::vector<std::filesystem::path>& dataDirs = {});

struct FolderSetup {
    // false (a start of nvx): only what is missing is put in place, so a
    // user's own help text or updater stays. true (nvx-install): the help
    // text and the updater are put in place again.
    bool refresh = false;
    std::filesystem::path readme;   // overrides the shipped help text
    std::filesystem::path updater;  // a program copied in as the updater
};

struct SetupReport {
    std::filesystem::path programFolder;
    std::vector<std::string> done;      // "help text: <path>"
    std::vector<std::string> problems;  // each names what is missing and what to run
    bool ok() const { return problems.empty(); }
};

// Lays out the program folder under paths' drive C and the modem database
// at modemsTarget (kept when present).
SetupReport setUpProgramFolder(const platform::PathMap& paths, const InstalledFiles& installed,
                               const std::filesystem::path& modemsTarget,
                               const FolderSetup& how = {});

}  // namespace nvx::app
