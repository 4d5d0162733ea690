// The user's folders and the default drive folders on POSIX systems.
#include <cctype>
#include <cstdlib>

#include "platform/AppConfig.h"
#include "platform/Paths.h"

namespace nvx::platform {

namespace {

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

std::string home() { return envOr("HOME", "/tmp"); }

}  // namespace

// With HOME=/home/user and no XDG_CONFIG_HOME this gives /home/user/.config.
std::string userConfigHome() { return envOr("XDG_CONFIG_HOME", home() + "/.config"); }
std::string userDataHome() { return envOr("XDG_DATA_HOME", home() + "/.local/share"); }
std::string userStateHome() { return envOr("XDG_STATE_HOME", home() + "/.local/state"); }

std::string defaultProgramDataFolder() { return {}; }
std::string installFolder() { return {}; }

// Drive 'C' gives "drive_c" under the data folder. The cast is needed because tolower() is
// undefined for negative char values.
std::string PathMap::defaultDriveRoot(char drive) {
    return userDataHome() + "/nvx/drive_" +
           static_cast<char>(std::tolower(static_cast<unsigned char>(drive)));
}

// Ports count from 1 and ttyS devices from 0, so port 1 is /dev/ttyS0.
std::string AppConfig::defaultPortDevice(int port) {
    return "/dev/ttyS" + std::to_string(port - 1);
}

}  // namespace nvx::platform
