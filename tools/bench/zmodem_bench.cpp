// ZMODEM throughput on a paced line: a raw copy, lrzsz's sz to rz, our
// engine sending to rz and sz sending to our engine, each on the same
// random file through a fresh relay that passes bytes as an 8N1 line at the
// given speed would (the shared uartsim.py, wrapped by counted_line.py so it
// counts what it carried each way). The runs of one trial follow each other
// (raw, sz -> rz, ours -> rz, sz -> ours), trial after trial, so a change of
// load touches them alike. Prints each run (seconds, ratio to the raw copy
// of its trial, bytes to the receiver and back), then per run the median
// and range of the trials.
//
//   zmodem_bench [--size BYTES] [--speed BITS] [--latency MS] [--trials N]
//                [--window BYTES] [--only raw|lrzsz|send|receive]
//
// UARTSIM and COUNTED_LINE name the relay and its counting wrapper when
// they are not in their usual places.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interop/zmodem_peers.h"

using namespace nvx::test;
using namespace nvx::test::zmi;

namespace {

std::string uartSim() {
    const char* env = getenv("UARTSIM");
    return env ? env : "/work/shared/tools/uartsim.py";
}

// counted_line.py beside this program's source: found from the build
// folder the program runs in.
std::string countedLine() {
    if (const char* env = getenv("COUNTED_LINE")) return env;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));
    for (const std::string& up : {dir + "/..", dir + "/../..", dir}) {
        const std::string path = up + "/tools/bench/counted_line.py";
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return "tools/bench/counted_line.py";
}

// The paced line: two devices, one per end, alive as long as the object;
// bytes() tells what it carried to each end once it is stopped.
struct PacedLine {
    PacedLine(int speed, int latencyMs) {
        char tmpl[] = "/tmp/nvx-line-XXXXXX";
        const int f = mkstemp(tmpl);
        if (f >= 0) close(f);
        counts = tmpl;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("python3", "python3", countedLine().c_str(), uartSim().c_str(), counts.c_str(),
                   std::to_string(speed).c_str(), std::to_string(latencyMs).c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* f2 = fdopen(fds[0], "r");
        char a[256] = {}, b[256] = {};
        if (std::fscanf(f2, "%255s %255s", a, b) == 2) {
            near = a;
            far = b;
        }
        std::fclose(f2);
    }
    // Stops the relay and reads its counts: bytes delivered to the near
    // end and to the far end.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        if (FILE* f = std::fopen(counts.c_str(), "r")) {
            long long a = 0, b = 0;
            if (std::fscanf(f, "to-first %lld to-second %lld", &a, &b) == 2) {
                toNear = a;
                toFar = b;
            }
            std::fclose(f);
        }
        unlink(counts.c_str());
    }
    ~PacedLine() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(counts.c_str());
    }
    pid_t pid = -1;
    std::string near, far, counts;
    int64_t toNear = -1, toFar = -1;
};

// An lrzsz program with its standard input and output on `device`.
struct Program {
    Program(const std::string& command, const std::string& folder, const std::string& device) {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (chdir(folder.c_str()) != 0) _exit(126);
            const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
            const int null = open("/dev/null", O_WRONLY);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(null, 2);
            execl("/bin/sh", "sh", "-c", ("exec timeout 900 " + command).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
    }
    ~Program() {
        if (!done) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Has it ended? Records when and how.
    bool poll() {
        if (done) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        done = true;
        endedAt = nowMs();
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    pid_t pid = -1;
    bool done = false;
    int code = -1;
    int64_t endedAt = 0;
};

struct Result {
    bool ok = false;
    double seconds = 0;
    std::string note;
    int64_t forward = -1, back = -1;  // bytes carried to the receiver and back
};

// Wait for `p` to end; if it lingers more than 10 s past `othersEnd`
// (a peer waiting for a last byte that a pseudo-terminal ate), count the
// other's end and say so.
int64_t endOf(Program& p, int64_t othersEnd, std::string& note) {
    while (!p.poll()) {
        if (othersEnd > 0 && nowMs() > othersEnd + 10000) {
            note = "(peer did not exit)";
            return othersEnd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return p.endedAt;
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
    }
}

Result rawCopy(const std::string& data, int speed, int latencyMs) {
    PacedLine line(speed, latencyMs);
    const int a = openRaw(line.near), b = openRaw(line.far);
    if (a < 0 || b < 0) return {};
    const int64_t start = nowMs();
    std::thread writer([&] { writeAll(a, data); });
    size_t got = 0;
    char buf[65536];
    while (got < data.size()) {
        pollfd p{b, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = read(b, buf, sizeof buf);
        if (n > 0) got += static_cast<size_t>(n);
    }
    const int64_t end = nowMs();
    writer.join();
    close(a);
    close(b);
    line.stop();
    return {got == data.size(), (end - start) / 1000.0, "", line.toFar, line.toNear};
}

Result lrzsz(const std::string& data, int speed, int latencyMs) {
    Scratch dir;
    writeFile(dir.ours() + "/bench.bin", data);
    PacedLine line(speed, latencyMs);
    Program rz("rz -b -y", dir.peer(), line.far);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t start = nowMs();
    Program sz("sz -b bench.bin", dir.ours(), line.near);
    Result r;
    const int64_t szEnd = endOf(sz, 0, r.note);
    const int64_t rzEnd = endOf(rz, szEnd, r.note);
    r.seconds = (std::max(szEnd, rzEnd) - start) / 1000.0;
    r.ok = sz.code == 0 && readFile(dir.peer() + "/bench.bin") == data;
    line.stop();
    r.forward = line.toFar;
    r.back = line.toNear;
    return r;
}

Result ourSend(const std::string& data, int speed, int latencyMs, const Settings& s) {
    Scratch dir;
    writeFile(dir.ours() + "/bench.bin", data);
    PacedLine line(speed, latencyMs);
    Program rz("rz -b -y", dir.peer(), line.far);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t start = nowMs();
    DiskFileSource source(dir.ours() + "/bench.bin");
    Engine ours(Role::Send, s);
    ours.setSources({&source});
    const ZmodemRun run = pump(ours, line.near);
    const int64_t ourEnd = nowMs() - 100;  // pump() waits 100 ms after the end
    Result r;
    const int64_t rzEnd = endOf(rz, ourEnd, r.note);
    r.seconds = (std::max(ourEnd, rzEnd) - start) / 1000.0;
    r.ok = run.outcome == Outcome::Success && readFile(dir.peer() + "/bench.bin") == data;
    if (!r.ok) r.note += " " + run.reason;
    line.stop();
    r.forward = line.toFar;
    r.back = line.toNear;
    return r;
}

Result ourReceive(const std::string& data, int speed, int latencyMs, const Settings& s) {
    Scratch dir;
    writeFile(dir.peer() + "/bench.bin", data);
    PacedLine line(speed, latencyMs);
    FolderSink sink(dir.ours());
    Engine ours(Role::Receive, s);
    ours.setSink(&sink);
    ZmodemRun run;
    int64_t ourEnd = 0;
    std::thread receiver([&] {
        run = pump(ours, line.near);
        ourEnd = nowMs() - 100;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t start = nowMs();
    Program sz("sz -b bench.bin", dir.peer(), line.far);
    Result r;
    const int64_t szEnd = endOf(sz, 0, r.note);
    receiver.join();
    r.seconds = (std::max(ourEnd, szEnd) - start) / 1000.0;
    r.ok = run.outcome == Outcome::Success && readFile(dir.ours() + "/bench.bin") == data;
    if (!r.ok) r.note += " " + run.reason;
    line.stop();
    r.forward = line.toNear;
    r.back = line.toFar;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    size_t size = 1 << 20;
    int speed = 115200, latencyMs = 0, trials = 1;
    std::string only;
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size"))
            size = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--speed"))
            speed = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--latency"))
            latencyMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--trials"))
            trials = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--window"))
            settings.window = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string data = randomData(size, 1);
    const std::string window =
        settings.window < 0 ? "sized to the line" : std::to_string(settings.window);
    std::printf("%zu random bytes at %d bit/s, latency %d ms; ideal %.1f s; our window %s\n", size,
                speed, latencyMs, size / (speed / 10.0), window.c_str());
    std::printf("%-14s %-5s %8s %7s %10s %8s\n", "run", "", "seconds", "vs raw", "forward", "back");
    struct Series {
        std::vector<double> seconds, ratios;
        std::vector<int64_t> forward, back;
        int failed = 0;
    };
    std::map<std::string, Series> series;
    std::vector<std::string> order;
    for (int t = 0; t < trials; ++t) {
        double raw = 0;
        for (const char* what : {"raw", "lrzsz", "send", "receive"}) {
            if (!only.empty() && only != what && std::strcmp(what, "raw") != 0) continue;
            Result r;
            const char* label = what;
            if (!std::strcmp(what, "raw")) {
                r = rawCopy(data, speed, latencyMs);
                raw = r.seconds;
                label = "raw copy";
            } else if (!std::strcmp(what, "lrzsz")) {
                r = lrzsz(data, speed, latencyMs);
                label = "sz -> rz";
            } else if (!std::strcmp(what, "send")) {
                r = ourSend(data, speed, latencyMs, settings);
                label = "ours -> rz";
            } else {
                r = ourReceive(data, speed, latencyMs, settings);
                label = "sz -> ours";
            }
            const double ratio = raw > 0 ? r.seconds / raw : 0.0;
            std::printf("%-14s %-5s %8.1f %7.3f %10lld %8lld %s\n", label, r.ok ? "ok" : "FAIL",
                        r.seconds, ratio, static_cast<long long>(r.forward),
                        static_cast<long long>(r.back), r.note.c_str());
            std::fflush(stdout);
            if (!series.count(label)) order.push_back(label);
            Series& s = series[label];
            if (!r.ok) {
                ++s.failed;
                continue;
            }
            s.seconds.push_back(r.seconds);
            s.ratios.push_back(ratio);
            s.forward.push_back(r.forward);
            s.back.push_back(r.back);
        }
    }
    auto median = [](auto v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? decltype(v[0] + v[0]){} : v[v.size() / 2];
    };
    auto range = [](auto v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return std::make_pair(*lo, *hi);
    };
    std::printf("\nmedians of %d trials [range]:\n", trials);
    std::printf("%-12s %-20s %-22s %-22s %-14s\n", "run", "seconds", "vs raw", "forward bytes",
                "back bytes");
    for (const std::string& label : order) {
        const Series& s = series[label];
        if (s.seconds.empty()) {
            std::printf("%-12s all %d failed\n", label.c_str(), s.failed);
            continue;
        }
        const auto sec = range(s.seconds), rat = range(s.ratios);
        const auto fw = range(s.forward), bk = range(s.back);
        char a[64], b[64], c[64], d[64];
        std::snprintf(a, sizeof a, "%.1f [%.1f-%.1f]", median(s.seconds), sec.first, sec.second);
        std::snprintf(b, sizeof b, "%.3f [%.3f-%.3f]", median(s.ratios), rat.first, rat.second);
        std::snprintf(c, sizeof c, "%lld [%lld-%lld]", static_cast<long long>(median(s.forward)),
                      static_cast<long long>(fw.first), static_cast<long long>(fw.second));
        std::snprintf(d, sizeof d, "%lld [%lld-%lld]", static_cast<long long>(median(s.back)),
                      static_cast<long long>(bk.first), static_cast<long long>(bk.second));
        std::printf("%-12s %-20s %-22s %-22s %-14s%s\n", label.c_str(), a, b, c, d,
                    s.failed ? " (some failed)" : "");
    }
    return 0;
}
