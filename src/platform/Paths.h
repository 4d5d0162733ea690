// Windows-style paths of the program ("C:\Program Files\Norvane\NVX\...")
// mapped to host paths.
//
// A drive letter X stands for a folder of its own (by default
// $XDG_DATA_HOME/nvx/drive_x, e.g. ~/.local/share/nvx/drive_c for C:; on
// Windows the drive itself, so that the mapping is the identity).
// Backslashes become '/', doubled separators collapse, and every component
// that exists is matched without regard to case, so "Axrjump.0" finds
// "AXRJUMP.0". Components that do not exist yet keep their spelling (a file
// about to be created). A path without a drive letter is taken relative to
// the process's current directory, which stands for the current directory
// of drive C. Texts are Windows-1252 on the Windows side and UTF-8 on the
// host side.
//
// The program's own folder, "<drive>:\Program Files\Norvane\NVX", may be
// given two host folders of its own (on Windows it is, see
// AppConfig::applyDrives): the data folder, where the program writes (run
// backups, history, the hand-off file, downloads), and the install folder,
// which only the installer writes. A path below the program's folder is the
// data folder's when that exists there or the install folder has none
// either (a file about to be made), else the install folder's (the help,
// the updater's program file).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace nvx::platform {

class PathMap {
public:
    PathMap();  // every drive at its default root
    // Root folder (host path) for a drive letter.
    void setDriveRoot(char drive, const std::string& hostRoot);
    std::string driveRoot(char drive) const;
    // Drive letters with a root that exists, in order ("C", ...).
    std::vector<char> drives() const;
    // Host folders for the program's own folder (see above); an empty data
    // folder leaves it on its drive.
    void setProgramFolders(const std::string& dataRoot, const std::string& installRoot);
    const std::string& programDataRoot() const { return m_dataRoot; }

    std::string toHost(const std::string& windowsPath) const;
    // The Windows form of a host path under a drive root ("C:\dload\x"),
    // or empty when it lies under none.
    std::string toWindows(const std::string& hostPath) const;
    // The same two for a Windows-style path whose names keep the host's own
    // bytes (UTF-8): a folder named in any alphabet goes there and back
    // unchanged. For the program's own windows that browse the host's
    // folders; texts bound for the cycler use the two above.
    std::string toHostKeepingNames(const std::string& windowsPath) const;
    std::string toWindowsKeepingNames(const std::string& hostPath) const;

    static std::string defaultDriveRoot(char drive);
    // A relative host path ('/' separated, UTF-8) below a host folder, with
    // existing components matched without regard to case as toHost does.
    static std::string hostBelow(const std::string& hostBase, const std::string& relative);

private:
    std::string mapToHost(const std::string& windowsPath, bool fromCp1252) const;
    std::string mapToWindows(const std::string& hostPath, bool toCp1252) const;
    static std::string below(const std::string& base, const std::vector<std::string>& parts);
    std::string inProgramFolders(const std::vector<std::string>& rest) const;
    std::map<char, std::string> m_roots;
    std::string m_dataRoot;
    std::string m_installRoot;
};

// The user's own folders: settings (CCOMM.INI, nvx.ini), data (the drive
// folders, received files) and state (logs). POSIX: $XDG_CONFIG_HOME,
// $XDG_DATA_HOME and $XDG_STATE_HOME with their usual fall-backs; Windows:
// %APPDATA%, %LOCALAPPDATA% and %LOCALAPPDATA%.
std::string userConfigHome();
std::string userDataHome();
std::string userStateHome();

// The default host folders of the program's own folder: on Windows the
// folder the lab's users share (%ProgramData%\Norvane\NVX) and the folder
// of the running program; on POSIX none (it stays in the drive folder).
std::string defaultProgramDataFolder();
std::string installFolder();

}  // namespace nvx::platform
