#include "support/TestSystem.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nvx::test {

TempDir::TempDir() {
    char tmpl[] = "/tmp/nvx-test-XXXXXX";
    if (mkdtemp(tmpl)) m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

TestSystem::TestSystem(const std::string& ccommIni) {
    std::filesystem::create_directories(configDir());
    std::filesystem::create_directories(driveC());
    if (!ccommIni.empty()) writeFile(ccommPath(), ccommIni);
    config = std::make_unique<platform::AppConfig>(configDir());
    const std::string cfg = configDir();
    profile = std::make_unique<platform::ProfileFiles>([cfg](const std::string& name) { return cfg + "/" + name; });
    paths.setDriveRoot('C', driveC());
    sys = std::make_unique<app::System>(
        app::Services{loop, dialogs, serial, kermit, *profile, paths, process, *config});
}

}  // namespace nvx::test
