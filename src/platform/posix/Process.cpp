#include "platform/Process.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace nvx::platform {

ProcessResult SystemProcessServices::runAndWait(const std::string& hostPath) {
    ProcessResult r;
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) {
        r.error = hostPath + " was not found.";
        return r;
    }
    if (!S_ISREG(st.st_mode) || access(hostPath.c_str(), X_OK) != 0) {
        r.error = hostPath + " is not a program that can be started here.";
        return r;
    }
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(hostPath.c_str()), nullptr};
    const int rc = posix_spawn(&pid, hostPath.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        r.error = hostPath + ": " + std::strerror(rc);
        return r;
    }
    r.started = true;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

namespace {

// xdg-open on the PATH, or empty.
std::string findOpener() {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/bin:/bin";
    for (size_t start = 0; start <= path.size();) {
        const size_t end = path.find(':', start);
        const std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/xdg-open").c_str(), X_OK) == 0)
            return dir + "/xdg-open";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Starts the desktop's opener on `what` and returns once it has been
// started, never waiting for it: the viewer or browser it starts may run
// for as long as the user keeps it open. It runs in a grandchild left to
// the system (no zombie, no wait); a pipe closed by its exec tells whether
// it could be started.
int startOpener(const std::string& what) {
    const std::string opener = findOpener();
    if (opener.empty()) return ShellCode::NoAssociation;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return ShellCode::OutOfMemory;
    const pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return ShellCode::OutOfMemory;
    }
    if (pid == 0) {
        close(report[0]);
        if (fork() != 0) _exit(0);
        setsid();
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(opener.c_str(), "xdg-open", what.c_str(), static_cast<char*>(nullptr));
        const char failed = 1;
        (void)!write(report[1], &failed, 1);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char failed = 0;
    ssize_t n;
    while ((n = read(report[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return n == 1 ? ShellCode::NoAssociation : ShellCode::Success;
}

}  // namespace

int SystemProcessServices::openDocument(const std::string& hostPath) {
    std::error_code ec;
    const std::filesystem::path p(hostPath);
    if (!std::filesystem::exists(p.parent_path(), ec)) return ShellCode::PathNotFound;
    if (!std::filesystem::exists(p, ec)) return ShellCode::FileNotFound;
    if (access(hostPath.c_str(), R_OK) != 0) return ShellCode::AccessDenied;
    return startOpener(hostPath);
}

int SystemProcessServices::openAddress(const std::string& url) { return startOpener(url); }

}  // namespace nvx::platform
