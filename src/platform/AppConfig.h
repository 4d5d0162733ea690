// The program's own settings file, nvx.ini, beside CCOMM.INI in
// $XDG_CONFIG_HOME/nvx (or in $NVX_CONFIG_DIR when that is set, which the
// tests use). It holds what the communications settings do not:
//
//   [Ports]     COM1=/dev/ttyUSB0 ...   device of each port number
//   [Drives]    C=/srv/nvx/c ...        host folder of each drive letter
//   [Folders]   Data=D:\NVX             where the program writes what belongs in
//                                       "C:\Program Files\Norvane\NVX" (default on
//                                       Windows: %ProgramData%\Norvane\NVX, unless
//                                       drive C has a folder of its own; on POSIX:
//                                       drive C's folder)
//   [Service]   CodeHash=<salt>:<hex>   salted SHA-256 of the service code
//   [Download]  Host=https://...        the maker's web server (download center)
//   [Modems]    Office=/dev/ttyUSB1 ... the telephony modems (ports 91 to 99 in this order)
//   [Kermit]    LightPrefixing=1        prefix only the control characters a
//                                       line may act on (default: all of them)
//
// Environment variables override the file: NVX_COM<n> for a port's device,
// NVX_DRIVE_<X> for a drive's folder and NVX_DATA_DIR for the data folder.
#pragma once

#include <string>

#include "platform/Paths.h"
#include "platform/Profile.h"

namespace nvx::platform {

class AppConfig {
public:
    // Reads nvx.ini from configDir().
    AppConfig();
    explicit AppConfig(const std::string& configDirectory);

    static std::string defaultConfigDir();
    const std::string& configDir() const { return m_dir; }
    std::string configFile() const { return m_dir + "/nvx.ini"; }
    // Where a profile file given by bare name ("CCOMM.INI") lies.
    std::string profilePath(const std::string& fileName) const { return m_dir + "/" + fileName; }

    // Device path for COMn: NVX_COMn, then [Ports], then (91..99) [Modems],
    // then the system's own name for it (defaultPortDevice).
    std::string deviceForPort(int port) const;
    // COMn's device when nothing else is set: /dev/ttyS(n-1) on POSIX
    // systems (the Linux and WSL convention), COMn itself on Windows.
    static std::string defaultPortDevice(int port);
    // The same without the environment: what the settings say.
    std::string configuredDeviceForPort(int port) const;
    // The environment variable that sets COMn's device for this run
    // ("NVX_COM2"), winning over [Ports]; empty when none is set.
    static std::string portOverride(int port);
    // Apply [Drives], [Folders] and their variables to a path map.
    void applyDrives(PathMap& paths) const;

    std::string get(const std::string& section, const std::string& key,
                    const std::string& def = {}) const;
    // Why nvx.ini was not read (too large, not a regular file), or empty;
    // such a file is never written either.
    const std::string& refusal() const { return m_ini.refusal(); }
    bool set(const std::string& section, const std::string& key, const std::string& value);

private:
    std::string m_dir;
    IniFile m_ini;
};

}  // namespace nvx::platform
