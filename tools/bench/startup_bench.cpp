// Start-up time and idle memory of nvx against a plain Qt Widgets window
// built the same way (startup_hello), both on a virtual X display (Xvfb,
// started here) with the program folder installed by nvx-install into a
// temporary HOME and a port already chosen (no warning box at start).
//
//   startup_bench [--runs N] [--idle MS] [--preload LIBRARY] [NVX [HELLO]]
//
// NVX and HELLO default to the programs next to this one. Each run starts
// the program with NVX_STARTUP_PROBE set and takes the time from the start
// of the process to its first window's exposure (the probe prints it), then
// notes the processor time it had used by then (load on the machine
// stretches the first figure, hardly the second), reads the resident
// memory (VmRSS) MS later (2000 by default) and ends the
// program. The programs alternate run by run (which one goes first
// alternates too), after one warm-up run of each, so a change of load
// touches both alike; each trial gives a pair, and the ratios are taken
// pair by pair. --preload adds nvx with LIBRARY loaded at start
// (LD_PRELOAD) to every trial, as if the program linked it: with
// libQt6WebEngineWidgets.so.6 it shows what loading the download center on
// first use saves. Prints every trial, then per program the median time
// with its spread (lowest-highest) and the median memory, and the median
// of the pairwise ratios to the plain window with their spread. Not a
// test: nothing is asserted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

namespace {

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Spawned {
    pid_t pid = -1;
    int out = -1;  // the child's standard output, or -1
};

// Starts argv with env; its standard output comes back through a pipe when
// `capture`, otherwise it goes to /dev/null. Standard error is dropped.
Spawned spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
              bool capture, int extraFd = -1) {
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture)
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&fa, extraFd, 3);
    Spawned s;
    const int rc = posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (capture) {
        close(pipeFds[1]);
        s.out = pipeFds[0];
    }
    if (rc != 0) {
        if (s.out >= 0) close(s.out);
        return {};
    }
    return s;
}

// Reads one line from fd within timeoutMs; empty on time-out or end.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    const long long deadline = monotonicNs() + timeoutMs * 1000000LL;
    while (true) {
        const long long left = (deadline - monotonicNs()) / 1000000LL;
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char c = 0;
        if (read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line += c;
    }
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = -1;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

struct Sample {
    double ms = -1;     // from the start of the process to its first window exposed
    double cpuMs = -1;  // processor time the process had used by then
    long kb = -1;
};

Sample runOnce(const std::string& program, const std::vector<std::string>& env, int idleMs) {
    Sample s;
    const long long start = monotonicNs();
    const Spawned child = spawn({program}, env, true);
    if (child.pid < 0) return s;
    const std::string line = readLine(child.out, 20000);
    if (line.rfind("mapped ", 0) == 0) {
        char* rest = nullptr;
        s.ms = static_cast<double>(std::strtoll(line.c_str() + 7, &rest, 10) - start) / 1e6;
        s.cpuMs = static_cast<double>(std::strtoll(rest, nullptr, 10)) / 1e6;
        timespec idle{idleMs / 1000, (idleMs % 1000) * 1000000L};
        nanosleep(&idle, nullptr);
        s.kb = residentKb(child.pid);
    }
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.out);
    return s;
}

// "median [lowest-highest]" of the values.
std::string spread(std::vector<double> v, const char* format) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char median[32], low[32], high[32], out[128];
    std::snprintf(median, sizeof median, format, v[v.size() / 2]);
    std::snprintf(low, sizeof low, format, v.front());
    std::snprintf(high, sizeof high, format, v.back());
    std::snprintf(out, sizeof out, "%s [%s-%s]", median, low, high);
    return out;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 11, idleMs = 2000;
    std::string preload;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--idle") && i + 1 < argc)
            idleMs = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--preload") && i + 1 < argc)
            preload = argv[++i];
        else if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "usage: startup_bench [--runs N] [--idle MS] [--preload LIBRARY] [NVX "
                         "[HELLO]]\n");
            return 2;
        } else
            programs.push_back(fs::absolute(argv[i]).string());
    }
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();
    if (programs.empty()) programs.push_back((here / "nvx").string());
    if (programs.size() < 2) programs.push_back((here / "startup_hello").string());
    const std::string nvx = programs[0], hello = programs[1];
    const std::string install = (fs::path(nvx).parent_path() / "nvx-install").string();
    for (const std::string& p : {nvx, hello, install}) {
        if (access(p.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "startup_bench: %s is missing; build it first\n", p.c_str());
            return 2;
        }
    }

    char tmpl[] = "/tmp/nvx-startup-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    fs::create_directories(root + "/home");
    fs::create_directories(root + "/run");
    chmod((root + "/run").c_str(), 0700);

    // A virtual display of our own; Xvfb names its number once it is ready.
    int displayPipe[2];
    if (pipe(displayPipe) != 0) return 1;
    std::vector<std::string> hostEnv;
    for (char** e = environ; *e; ++e) hostEnv.emplace_back(*e);
    const Spawned xvfb = spawn(
        {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
        hostEnv, false, displayPipe[1]);
    close(displayPipe[1]);
    const std::string display = xvfb.pid > 0 ? readLine(displayPipe[0], 10000) : "";
    close(displayPipe[0]);
    if (display.empty()) {
        std::fprintf(stderr, "startup_bench: Xvfb did not start (apt-get install xvfb)\n");
        if (xvfb.pid > 0) kill(xvfb.pid, SIGTERM);
        return 1;
    }

    // The programs see a fresh user: their own HOME, nothing of ours.
    std::vector<std::string> env;
    for (const std::string& e : hostEnv) {
        if (e.rfind("XDG_", 0) == 0 || e.rfind("NVX_", 0) == 0 || e.rfind("HOME=", 0) == 0 ||
            e.rfind("DISPLAY=", 0) == 0 || e.rfind("QT_", 0) == 0 || e.rfind("LD_PRELOAD=", 0) == 0)
            continue;
        env.push_back(e);
    }
    env.insert(env.end(), {"HOME=" + root + "/home", "XDG_RUNTIME_DIR=" + root + "/run",
                           "DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "NVX_STARTUP_PROBE=1"});
    const Spawned installer = spawn({install}, env, false);
    int status = 0;
    if (installer.pid < 0 || waitpid(installer.pid, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup_bench: nvx-install failed\n");
        kill(xvfb.pid, SIGTERM);
        return 1;
    }
    // A port already chosen, as on every start after the first.
    std::ofstream(root + "/home/.local/share/nvx/drive_c/Program Files/Norvane/NVX/comchk.txt")
        << "COM1\r\n";

    struct Row {
        std::string program, label;
        std::vector<std::string> env;
        std::vector<double> ms, cpuMs, mb, timeRatio, cpuRatio, memoryRatio;
    };
    std::vector<Row> rows = {{hello, "plain widgets window", env, {}, {}, {}, {}, {}, {}},
                             {nvx, "nvx", env, {}, {}, {}, {}, {}, {}}};
    if (!preload.empty()) {
        rows.push_back({nvx, "nvx, preloaded", env, {}, {}, {}, {}, {}, {}});
        rows.back().env.push_back("LD_PRELOAD=" + preload);
    }
    std::printf(
        "start-up to the first window mapped, %d alternating trials, display :%s; load %s\n", runs,
        display.c_str(), loadAverage().c_str());
    for (Row& row : rows) runOnce(row.program, row.env, 0);  // warm-up: files in the page cache
    int failures = 0;
    for (int trial = 0; trial < runs; ++trial) {
        std::vector<Sample> samples(rows.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            const size_t r = trial % 2 ? rows.size() - 1 - k : k;
            samples[r] = runOnce(rows[r].program, rows[r].env, idleMs);
        }
        std::printf("trial %2d", trial + 1);
        const Sample& plain = samples[0];
        for (size_t r = 0; r < rows.size(); ++r) {
            const Sample& s = samples[r];
            if (s.ms < 0 || s.kb < 0) {
                ++failures;
                std::printf("  %s: no window", rows[r].label.c_str());
                continue;
            }
            rows[r].ms.push_back(s.ms);
            rows[r].cpuMs.push_back(s.cpuMs);
            rows[r].mb.push_back(static_cast<double>(s.kb) / 1024.0);
            std::printf("  %s %.1f ms (cpu %.1f) %.1f MiB", rows[r].label.c_str(), s.ms, s.cpuMs,
                        static_cast<double>(s.kb) / 1024.0);
            if (r > 0 && plain.ms > 0 && plain.kb > 0) {
                rows[r].timeRatio.push_back(s.ms / plain.ms);
                rows[r].cpuRatio.push_back(s.cpuMs / plain.cpuMs);
                rows[r].memoryRatio.push_back(static_cast<double>(s.kb) /
                                              static_cast<double>(plain.kb));
                std::printf(" (x%.2f, cpu x%.2f, x%.2f)", rows[r].timeRatio.back(),
                            rows[r].cpuRatio.back(), rows[r].memoryRatio.back());
            }
        }
        std::printf("\n");
    }
    std::printf("medians [lowest-highest] over %d trials; load %s\n", runs, loadAverage().c_str());
    std::printf(
        "| program | mapped ms | processor ms by then | idle VmRSS MiB | time / plain "
        "(pairwise) | processor / plain (pairwise) | memory / plain (pairwise) |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.label.c_str(),
                    spread(row.ms, "%.1f").c_str(), spread(row.cpuMs, "%.1f").c_str(),
                    spread(row.mb, "%.1f").c_str(),
                    row.timeRatio.empty() ? "1" : spread(row.timeRatio, "%.3f").c_str(),
                    row.cpuRatio.empty() ? "1" : spread(row.cpuRatio, "%.3f").c_str(),
                    row.memoryRatio.empty() ? "1" : spread(row.memoryRatio, "%.3f").c_str());
    std::fflush(stdout);
    kill(xvfb.pid, SIGTERM);
    waitpid(xvfb.pid, &status, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures ? 1 : 0;
}
