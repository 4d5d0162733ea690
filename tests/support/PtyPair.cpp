/*
 * Runs socat as a child process to join two pseudo-terminals, with helpers to open an end raw and
 * to collect bytes until a deadline. The constructor waits for the two links socat makes in a
 * fresh temporary directory and resolves them to device paths, which stay empty if the links never
 * appear. The destructor ends the child first, then removes the directory.
 */
#include "support/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

namespace nvx::test {

PtyPair::PtyPair() {
    char tmpl[] = "/tmp/nvx-pty-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    const std::string linkA = m_dir + "/A", linkB = m_dir + "/B";
    m_socat = fork();
    if (m_socat == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string argA = "pty,raw,echo=0,link=" + linkA;
        const std::string argB = "pty,raw,echo=0,link=" + linkB;
        execlp("socat", "socat", argA.c_str(), argB.c_str(), static_cast<char*>(nullptr));
        // Reached only if execlp fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // 500 tries 10 ms apart give socat about 5 s to make both links.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(linkA, ec) && std::filesystem::exists(linkB, ec)) {
            m_a = std::filesystem::canonical(linkA, ec).string();
            m_b = std::filesystem::canonical(linkB, ec).string();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PtyPair::~PtyPair() {
    if (m_socat > 0) {
        kill(m_socat, SIGTERM);
        // Reaps the child, so no zombie outlives the object.
        waitpid(m_socat, nullptr, 0);
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

int openRaw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

std::string readFor(int fd, int timeoutMs, size_t max) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < max) {
        // Recomputed on each pass, so a slow trickle of bytes cannot push the deadline back.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace nvx::test
