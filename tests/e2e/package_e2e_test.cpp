// The Debian package as a user gets it: built with cpack from this build,
// its dependencies declared, unpacked into a fresh root, every installed
// file where the desktop looks for it, and the installed nvx starts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TestSystem.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;

std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return {"", -1};
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(DebianPackage, BuildsUnpacksAndStarts) {
    TempDir dir;
    const auto [log, built] = run("cd '" + std::string(NVX_BINARY_DIR) +
                                  "' && timeout 300 cpack -G DEB -B '" + dir.file("pkg") + "'");
    ASSERT_EQ(built, 0) << log;
    std::string deb;
    for (const auto& e : fs::directory_iterator(dir.file("pkg")))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << log;
    std::printf("package %s: %ju bytes\n", fs::path(deb).filename().c_str(),
                static_cast<uintmax_t>(fs::file_size(deb)));

    const auto [info, infoStatus] = run("dpkg-deb -I '" + deb + "'");
    ASSERT_EQ(infoStatus, 0) << info;
    EXPECT_NE(info.find(" Package: nvx"), std::string::npos) << info;
    for (const char* dep : {"libc6", "libstdc++6", "libqt6widgets6"})
        EXPECT_NE(info.find(dep), std::string::npos) << "Depends lacks " << dep << "\n" << info;

    const std::string root = dir.file("root");
    const auto [unpacked, xStatus] = run("dpkg -x '" + deb + "' '" + root + "'");
    ASSERT_EQ(xStatus, 0) << unpacked;
    for (const char* file :
         {"usr/bin/nvx", "usr/bin/nvx-cycler-sim", "usr/bin/nvx-set-service-code",
          "usr/bin/nvx-install", "usr/share/nvx/help/readme.txt",
          "usr/share/applications/com.norvane.nvx.desktop",
          "usr/share/metainfo/com.norvane.nvx.metainfo.xml",
          "usr/share/icons/hicolor/scalable/apps/com.norvane.nvx.svg",
          "usr/share/man/man1/nvx.1.gz", "usr/share/man/man1/nvx-cycler-sim.1.gz",
          "usr/share/man/man1/nvx-set-service-code.1.gz", "usr/share/man/man1/nvx-install.1.gz",
          "usr/share/man/man1/nvx-updater.1.gz", "usr/share/doc/nvx/copyright"})
        EXPECT_TRUE(fs::is_regular_file(root + "/" + file)) << file;
    // No test or benchmark program ships, and only programs lie in bin.
    EXPECT_FALSE(fs::exists(root + "/usr/bin/search_bench"));
    for (const auto& e : fs::directory_iterator(root + "/usr/bin"))
        EXPECT_NE(e.path().extension(), ".so") << e.path();
    // The browser library, where it is built, is a private library.
    if (fs::exists(std::string(NVX_BINARY_DIR) + "/nvx_browser.so")) {
        bool underLib = false;
        for (const auto& e : fs::recursive_directory_iterator(root + "/usr/lib"))
            underLib = underLib || (e.path().filename() == "nvx_browser.so" &&
                                    e.path().parent_path().filename() == "nvx");
        EXPECT_TRUE(underLib);
    }
    // lintian, where it is installed, finds no error in the package.
    if (run("command -v lintian").second == 0) {
        const auto [report, lStatus] = run("lintian --no-tag-display-limit '" + deb + "'");
        EXPECT_EQ(report.find("E: "), std::string::npos) << report;
    }

    const auto [version, vStatus] = run("timeout 20 '" + root + "/usr/bin/nvx' --version");
    EXPECT_EQ(vStatus, 0);
    EXPECT_EQ(version, std::string("nvx ") + NVX_VERSION + "\n");
    // Started from the desktop's menu by a user with an empty home, the
    // installed nvx lays out its program folder from the installed files:
    // Help finds its text and Continue finds the updater.
    const std::string home = dir.file("home");
    fs::create_directories(home);
    const auto [started, sStatus] =
        run("env -u NVX_CONFIG_DIR -u NVX_DRIVE_C -u XDG_CONFIG_HOME -u XDG_DATA_HOME "
            "-u XDG_STATE_HOME HOME='" +
            home + "' QT_QPA_PLATFORM=offscreen NVX_STARTUP_PROBE=exit timeout 60 '" + root +
            "/usr/bin/nvx'");
    EXPECT_EQ(sStatus, 0) << started;
    const std::string program = home + "/.local/share/nvx/drive_c/Program Files/Norvane/NVX";
    EXPECT_EQ(readFile(program + "/help/readme.txt"),
              readFile(root + "/usr/share/nvx/help/readme.txt"))
        << started;
    std::error_code ec;
    EXPECT_EQ(fs::canonical(program + "/NV Thermal Cycler Update Utility.exe", ec),
              fs::canonical(root + "/usr/bin/nvx-updater"))
        << started;
    EXPECT_TRUE(fs::is_directory(program + "/dload"));

    // The installed installer finds the installed help text.
    const auto [installed, iStatus] =
        run("NVX_CONFIG_DIR='" + dir.file("config") + "' NVX_DRIVE_C='" + dir.file("c") +
            "' timeout 60 '" + root + "/usr/bin/nvx-install' --no-samples");
    EXPECT_EQ(iStatus, 0) << installed;
    EXPECT_TRUE(fs::is_regular_file(dir.file("c/Program Files/Norvane/NVX/help/readme.txt")))
        << installed;
}

}  // namespace
}  // namespace nvx::test
