// Running lrzsz's sz and rz against our ZMODEM engine. The peer is attached
// to a pseudo-terminal through socat and a socket pair (on a bare
// pseudo-terminal lrzsz's last flush can eat its final byte), bounded by
// `timeout`; our engine is pumped on the pseudo-terminal in real time by a
// small loop of the test's own, with files on disk.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/transfer/zmodem/Engine.h"

namespace nvx::test::zmi {

namespace fs = std::filesystem;
using namespace nvx::platform::transfer::zmodem;
using nvx::platform::transfer::FileSink;
using nvx::platform::transfer::FileSource;

inline int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// FNV-1a with the size: tells any two files of these tests apart.
inline std::string digest(const std::string& data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return std::to_string(data.size()) + ":" + std::to_string(h);
}

inline std::string randomData(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string d(n, '\0');
    for (char& c : d) c = static_cast<char>(rng());
    return d;
}

class DiskSource : public FileSource {
public:
    explicit DiskSource(const std::string& path)
        : m_file(std::fopen(path.c_str(), "rb")), m_name(fs::path(path).filename()) {
        if (m_file) m_size = static_cast<int64_t>(fs::file_size(path));
    }
    ~DiskSource() override {
        if (m_file) std::fclose(m_file);
    }
    std::string name() const override { return m_name; }
    int64_t size() const override { return m_size; }
    long read(char* buffer, size_t max) override {
        const size_t n = std::fread(buffer, 1, max, m_file);
        return n == 0 && std::ferror(m_file) ? -1 : static_cast<long>(n);
    }
    bool seek(int64_t offset) override { return fseeko(m_file, offset, SEEK_SET) == 0; }

private:
    std::FILE* m_file;
    std::string m_name;
    int64_t m_size = 0;
};

// Writes NAME.part and renames it when complete; an incomplete file stays
// as NAME.part for a resume.
class FolderSink : public FileSink {
public:
    explicit FolderSink(std::string folder) : m_folder(std::move(folder)) {}
    bool open(const std::string& name) override { return openAt(name, "wb"); }
    bool openResume(const std::string& name, int64_t offset) override {
        if (!openAt(name, "r+b")) return false;
        return fseeko(m_file, offset, SEEK_SET) == 0;
    }
    int64_t partialLength(const std::string& name) override {
        std::error_code ec;
        const auto n = fs::file_size(m_folder + "/" + name + ".part", ec);
        return ec ? 0 : static_cast<int64_t>(n);
    }
    bool write(const char* data, size_t n) override { return std::fwrite(data, 1, n, m_file) == n; }
    bool close(bool complete) override {
        const bool ok = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (!complete || !ok) return ok;
        return std::rename((m_path + ".part").c_str(), m_path.c_str()) == 0;
    }

private:
    bool openAt(const std::string& name, const char* mode) {
        m_path = m_folder + "/" + name;
        m_file = std::fopen((m_path + ".part").c_str(), mode);
        return m_file != nullptr;
    }
    std::string m_folder, m_path;
    std::FILE* m_file = nullptr;
};

// A scratch folder per test, removed at the end.
struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/nvx-zmodem-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::create_directories(dir + "/peer");
        fs::create_directories(dir + "/ours");
    }
    ~Scratch() {
        if (getenv("NVX_ZMODEM_KEEP")) return;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string peer() const { return dir + "/peer"; }
    std::string ours() const { return dir + "/ours"; }
    std::string dir;
};

// An lrzsz program run by socat on a socket pair, with a pseudo-terminal
// (device()) at the other end for us. `command` runs in `folder`; its exit
// code is kept in a file because socat does not pass it on.
class Peer {
public:
    Peer(const std::string& command, const std::string& folder, int limitSeconds = 30)
        : m_link(folder + "/../peer.tty"), m_rc(folder + "/../peer.rc") {
        const std::string system =
            "cd " + folder + " && " + command + " 2>>../peer.log; echo $? >" + m_rc;
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string pty = "pty,raw,echo=0,link=" + m_link;
            const std::string sys = "SYSTEM:" + system;
            execlp("timeout", "timeout", "-k", "2", std::to_string(limitSeconds).c_str(), "socat",
                   pty.c_str(), sys.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(m_pid, m_pid);
        for (int i = 0; i < 200 && !fs::exists(m_link); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Peer() {
        if (m_pid > 0 && !m_done) {
            kill(-m_pid, SIGTERM);
            if (wait(1500) == -2) {
                kill(-m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    // The line is cut: the peer dies at once, without a word.
    void killNow() {
        if (m_pid <= 0 || m_done) return;
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_done = true;
    }
    std::string device() const { return fs::exists(m_link) ? fs::canonical(m_link).string() : ""; }
    // The lrzsz program's exit code; -1 when it did not say; -2 when the
    // pair did not end within waitMs.
    int wait(int waitMs) {
        const int64_t end = nowMs() + waitMs;
        while (!m_done) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_done = true;
                break;
            }
            if (nowMs() > end) return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string rc = readFile(m_rc);
        return rc.empty() ? -1 : std::stoi(rc);
    }

private:
    std::string m_link, m_rc;
    pid_t m_pid = -1;
    bool m_done = false;
};

struct ZmodemRun {
    Outcome outcome = Outcome::Running;
    Stats stats;
    std::string reason;
};

inline bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    int64_t giveUp = nowMs() + 10000;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            giveUp = nowMs() + 10000;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (nowMs() > giveUp) return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return true;
}

// Pumps `engine` on `device` until it finishes; `stopWhen` may cancel it.
inline ZmodemRun pump(Engine& engine, const std::string& device,
                      const std::function<bool(const Stats&)>& stopWhen = {}) {
    ZmodemRun r;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        r.reason = "cannot open " + device;
        return r;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    if (getenv("NVX_ZMODEM_TRACE")) {
        engine.setLog([](const std::string& line) {
            fprintf(stderr, "[ours %lld] %s\n", static_cast<long long>(nowMs() % 1000000),
                    line.c_str());
        });
    }
    auto flush = [&] {
        const std::string out = engine.takeOutput();
        if (out.empty()) return;
        if (!writeAll(fd, out)) return engine.lineFailed("Cannot write to the line");
        engine.written(nowMs());
    };
    engine.start(nowMs());
    flush();
    char buf[16384];
    while (!engine.finished()) {
        if (stopWhen && stopWhen(engine.stats())) {
            engine.abort(nowMs());
            flush();
            break;
        }
        int wait = 50;
        const int64_t due = engine.nextDeadline();
        if (due >= 0) wait = static_cast<int>(std::clamp<int64_t>(due - nowMs(), 0, 50));
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) engine.receive(buf, static_cast<size_t>(n), nowMs());
        } else if (p.revents & (POLLHUP | POLLERR)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        engine.tick(nowMs());
        flush();
    }
    // Let the last bytes ("OO", a ZFIN, the CAN sequence) leave before the
    // device closes.
    tcdrain(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
    r.outcome = engine.outcome();
    r.stats = engine.stats();
    r.reason = engine.failureReason();
    return r;
}

}  // namespace nvx::test::zmi
