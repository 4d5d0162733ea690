// ZMODEM throughput on a paced line: a raw copy, lrzsz's sz to rz, our
// engine sending to rz and sz sending to our engine, each on the same
// random file through a fresh relay that passes bytes as an 8N1 line at the
// given speed would (python3 /work/shared/tools/uartsim.py). Prints the time
// of each run and its ratio to the raw copy.
//
//   zmodem_bench [--size BYTES] [--speed BITS] [--latency MS] [--trials N]
//                [--window BYTES] [--only raw|lrzsz|send|receive]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "interop/zmodem_peers.h"

using namespace nvx::test;
using namespace nvx::test::zmi;

namespace {

const char* kUartSim = "/work/shared/tools/uartsim.py";

// The paced line: two devices, one per end, alive as long as the object.
struct PacedLine {
    PacedLine(int speed, int latencyMs) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            dup2(fds[1], 1);
            close(fds[0]);
            execlp("python3", "python3", kUartSim, std::to_string(speed).c_str(),
                   std::to_string(latencyMs).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        char a[256] = {}, b[256] = {};
        if (std::fscanf(f, "%255s %255s", a, b) == 2) {
            near = a;
            far = b;
        }
        std::fclose(f);
    }
    ~PacedLine() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    std::string near, far;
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
    return {got == data.size(), (end - start) / 1000.0, ""};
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
    std::printf("%zu random bytes at %d bit/s, latency %d ms; ideal %.1f s; our window %d\n", size,
                speed, latencyMs, size / (speed / 10.0), settings.window);
    std::printf("%-24s %-6s %9s %9s\n", "run", "result", "seconds", "vs raw");
    double raw = 0;
    for (int t = 0; t < trials; ++t) {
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
            std::printf("%-24s %-6s %9.1f %9.3f %s\n", label, r.ok ? "ok" : "FAIL", r.seconds,
                        raw > 0 ? r.seconds / raw : 0.0, r.note.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
