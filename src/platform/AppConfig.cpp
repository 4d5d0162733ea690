/*
 * Resolves ports, drives and the data folder from layered sources: environment variables win over
 * nvx.ini, which wins over built-in defaults. The settings are loaded at construction, whereas the
 * environment is consulted again on each lookup. An empty variable, or a port or drive entry of
 * only blanks, counts as unset and lets the next source decide.
 */
#include "platform/AppConfig.h"

#include <cstdlib>

namespace nvx::platform {

namespace {
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
}  // namespace

std::string AppConfig::defaultConfigDir() {
    const char* v = std::getenv("NVX_CONFIG_DIR");
    if (v && *v) return v;
    return userConfigHome() + "/nvx";
}

AppConfig::AppConfig() : AppConfig(defaultConfigDir()) {}

AppConfig::AppConfig(const std::string& configDirectory)
    : m_dir(configDirectory), m_ini(IniFile::load(configDirectory + "/nvx.ini")) {}

// Returns the variable's name, not its value, so deviceForPort has to read the variable again to
// get the device.
std::string AppConfig::portOverride(int port) {
    const std::string env = "NVX_COM" + std::to_string(port);
    const char* v = std::getenv(env.c_str());
    return v && *v ? env : std::string();
}

std::string AppConfig::deviceForPort(int port) const {
    if (const std::string env = portOverride(port); !env.empty()) return std::getenv(env.c_str());
    return configuredDeviceForPort(port);
}

std::string AppConfig::configuredDeviceForPort(int port) const {
    // A filled [Ports] entry wins even for 91 to 99, so one modem port can be redirected without
    // reordering [Modems].
    if (auto d = m_ini.get("Ports", "COM" + std::to_string(port)); d && !trimmed(*d).empty())
        return trimmed(*d);
    // Ports 91 to 99 are the telephony modems, in the order [Modems] lists them.
    if (port >= 91 && port <= 99) {
        const auto names = m_ini.keys("Modems");
        // Port 93 gives index 2, the third key of [Modems]. A port past the end of the list falls
        // through to the system's default name.
        const size_t i = static_cast<size_t>(port - 91);
        if (i < names.size()) return get("Modems", names[i]);
    }
    if (port < 1) return {};
    return defaultPortDevice(port);
}

void AppConfig::applyDrives(PathMap& paths) const {
    for (char d = 'A'; d <= 'Z'; ++d) {
        if (auto r = m_ini.get("Drives", std::string(1, d)); r && !trimmed(*r).empty())
            paths.setDriveRoot(d, trimmed(*r));
        const std::string env = std::string("NVX_DRIVE_") + d;
        // Set after the file's folder for the same letter, so the variable has the last word.
        if (const char* v = std::getenv(env.c_str()); v && *v) paths.setDriveRoot(d, v);
    }
    // A drive C of its own keeps the program's folder on it, as on POSIX.
    const bool driveCGiven = !get("Drives", "C").empty() || std::getenv("NVX_DRIVE_C");
    std::string data = get("Folders", "Data");
    if (const char* v = std::getenv("NVX_DATA_DIR"); v && *v) data = v;
    if (data.empty() && !driveCGiven) data = defaultProgramDataFolder();
    if (!data.empty()) paths.setProgramFolders(data, installFolder());
}

std::string AppConfig::get(const std::string& section, const std::string& key,
                           const std::string& def) const {
    auto v = m_ini.get(section, key);
    return v ? trimmed(*v) : def;
}

bool AppConfig::set(const std::string& section, const std::string& key, const std::string& value) {
    m_ini.set(section, key, value);
    // It holds the service code's hash: readable by its owner only.
    return m_ini.save(configFile(), nullptr, 0600);
}

}  // namespace nvx::platform
