/*
 * Builds the System in order of need: folders and the optional CCOMM.INI, then the configuration
 * objects and drive mapping, and last the System itself, whose services are made by dereferencing
 * those objects.
 */
#include "support/TestSystem.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nvx::test {

TestSystem::TestSystem(const std::string& ccommIni) {
    std::filesystem::create_directories(configDir());
    std::filesystem::create_directories(driveC());
    if (!ccommIni.empty()) writeFile(ccommPath(), ccommIni);
    config = std::make_unique<platform::AppConfig>(configDir());
    const std::string cfg = configDir();
    // The folder is captured by value, so looking up a name needs no access to this object.
    profile = std::make_unique<platform::ProfileFiles>(
        [cfg](const std::string& name) { return cfg + "/" + name; });
    paths.setDriveRoot('C', driveC());
    sys = std::make_unique<app::System>(
        app::Services{loop, dialogs, serial, kermit, *profile, paths, process, *config});
}

}  // namespace nvx::test
