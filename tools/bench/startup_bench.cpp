// Start-up time of the nvx program: from starting the process until its
// start screen is up (NVX_QUIT_AFTER_START makes the program quit there),
// offscreen, on sample packages and with a port already chosen. Give the
// builds to compare, e.g. one with the download center and one configured
// with -DNVX_DOWNLOAD_CENTER=OFF:
//
//   startup_bench [--runs N] [--preload LIBRARY] build/nvx build-plain/nvx
//
// --preload adds a row for the first program with LIBRARY loaded at start
// (LD_PRELOAD), as if the program linked it: with libQt6WebEngineWidgets.so.6
// it shows what loading the download center on first use saves.
// Prints the fastest, median and mean time of each, after one warm-up run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/Packages.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// One run; the time in milliseconds, or a negative value on failure.
double runOnce(const std::string& program, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    std::string preload;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--preload") && i + 1 < argc)
            preload = argv[++i];
        else
            programs.push_back(argv[i]);
    }
    if (programs.empty()) {
        std::fprintf(stderr, "usage: startup_bench [--runs N] NVX_PROGRAM...\n");
        return 2;
    }

    char tmpl[] = "/tmp/nvx-startup-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    const std::string nvxDir = root + "/c/Program Files/Norvane/NVX";
    nvx::sim::writePackages(nvxDir, nvx::sim::PackageOptions{});
    std::ofstream(nvxDir + "/comchk.txt") << "COM1\r\n";  // no "select a port" warning at start
    fs::create_directories(root + "/config");
    const std::vector<std::string> env = {
        "NVX_CONFIG_DIR=" + root + "/config", "NVX_DRIVE_C=" + root + "/c",
        "XDG_STATE_HOME=" + root + "/state", "QT_QPA_PLATFORM=offscreen", "NVX_QUIT_AFTER_START=1"};

    struct Row {
        std::string program, label;
        std::vector<std::string> env;
    };
    std::vector<Row> rows;
    for (const std::string& program : programs) {
        const bool library = fs::exists(fs::path(program).parent_path() / "nvx_browser.so");
        rows.push_back({program, library ? "built, loaded on use" : "not built", env});
    }
    if (!preload.empty()) {
        rows.push_back({programs.front(), "linked at start", env});
        rows.back().env.push_back("LD_PRELOAD=" + preload);
    }

    std::printf("%-40s %-22s %9s %9s %9s\n", "program", "download center", "fastest", "median",
                "mean");
    int failures = 0;
    for (const Row& row : rows) {
        const std::string& program = row.program;
        const std::vector<std::string>& env = row.env;
        runOnce(program, env);  // warm-up: files in the page cache
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const double ms = runOnce(program, env);
            if (ms < 0) {
                ++failures;
                continue;
            }
            times.push_back(ms);
        }
        if (times.empty()) {
            std::printf("%-40s %-22s failed to start\n", program.c_str(), row.label.c_str());
            continue;
        }
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) sum += t;
        std::printf("%-40s %-22s %6.1f ms %6.1f ms %6.1f ms\n", program.c_str(), row.label.c_str(),
                    times.front(), times[times.size() / 2],
                    sum / static_cast<double>(times.size()));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures ? 1 : 0;
}
