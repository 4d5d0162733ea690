// Start-up time and idle memory of nvx against a plain Qt Widgets window
// built the same way (startup_hello), both on a virtual X display (Xvfb,
// started here) with the program folder installed by nvx-install into a
// temporary HOME and a port already chosen (no warning box at start).
//
//   startup_bench [--runs N] [--preload LIBRARY] [NVX [HELLO]]
//
// NVX and HELLO default to the programs next to this one. Each run starts
// the program with NVX_STARTUP_PROBE set and takes the time from the start
// of the process to its first window's exposure (the probe prints it), then
// reads the resident memory (VmRSS) 2 s later and ends the program.
// --preload adds a row for nvx with LIBRARY loaded at start (LD_PRELOAD),
// as if the program linked it: with libQt6WebEngineWidgets.so.6 it shows
// what loading the download center on first use saves.
// Prints the median (and fastest) time and the median memory of each, after
// one warm-up run, and nvx's figures as multiples of the plain window's.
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
    double ms = -1;
    long kb = -1;
};

Sample runOnce(const std::string& program, const std::vector<std::string>& env) {
    Sample s;
    const long long start = monotonicNs();
    const Spawned child = spawn({program}, env, true);
    if (child.pid < 0) return s;
    const std::string line = readLine(child.out, 20000);
    if (line.rfind("mapped ", 0) == 0) {
        s.ms = static_cast<double>(std::atoll(line.c_str() + 7) - start) / 1e6;
        timespec idle{2, 0};
        nanosleep(&idle, nullptr);
        s.kb = residentKb(child.pid);
    }
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.out);
    return s;
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 11;
    std::string preload;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--preload") && i + 1 < argc)
            preload = argv[++i];
        else if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "usage: startup_bench [--runs N] [--preload LIBRARY] [NVX [HELLO]]\n");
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
        double ms = 0, fastest = 0;
        long kb = 0;
    };
    std::vector<Row> rows = {{hello, "plain widgets window", env}, {nvx, "nvx", env}};
    if (!preload.empty()) {
        rows.push_back({nvx, "nvx, preloaded", env});
        rows.back().env.push_back("LD_PRELOAD=" + preload);
    }
    int failures = 0;
    std::printf("%-24s %14s %14s %14s   (%d runs, display :%s)\n", "", "mapped median", "fastest",
                "idle VmRSS", runs, display.c_str());
    for (Row& row : rows) {
        runOnce(row.program, row.env);  // warm-up: files in the page cache
        std::vector<double> times;
        std::vector<long> kbs;
        for (int i = 0; i < runs; ++i) {
            const Sample s = runOnce(row.program, row.env);
            if (s.ms < 0 || s.kb < 0) {
                ++failures;
                continue;
            }
            times.push_back(s.ms);
            kbs.push_back(s.kb);
        }
        if (times.empty()) {
            std::printf("%-24s failed to show a window\n", row.label.c_str());
            continue;
        }
        row.ms = median(times);
        row.fastest = *std::min_element(times.begin(), times.end());
        row.kb = median(kbs);
        std::printf("%-24s %11.1f ms %11.1f ms %11.1f MB\n", row.label.c_str(), row.ms, row.fastest,
                    static_cast<double>(row.kb) / 1024.0);
    }
    if (rows[0].ms > 0 && rows[1].ms > 0)
        std::printf("nvx / plain window: time %.2f, memory %.2f\n", rows[1].ms / rows[0].ms,
                    static_cast<double>(rows[1].kb) / static_cast<double>(rows[0].kb));
    kill(xvfb.pid, SIGTERM);
    waitpid(xvfb.pid, &status, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures ? 1 : 0;
}
