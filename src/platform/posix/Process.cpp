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

#include "platform/HostPath.h"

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

int SystemProcessServices::openDocument(const std::string& hostPath) {
    std::error_code ec;
    const std::filesystem::path p = fsPath(hostPath);
    if (!std::filesystem::exists(p.parent_path(), ec)) return ShellCode::PathNotFound;
    if (!std::filesystem::exists(p, ec)) return ShellCode::FileNotFound;
    if (access(hostPath.c_str(), R_OK) != 0) return ShellCode::AccessDenied;
    // The handler runs detached; we only learn whether it could be started.
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(hostPath.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, "xdg-open", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return ShellCode::NoAssociation;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return ShellCode::NoAssociation;
    switch (WEXITSTATUS(status)) {
        case 0:
            return ShellCode::Success;
        case 2:
            return ShellCode::FileNotFound;
        default:
            return ShellCode::NoAssociation;
    }
}

int SystemProcessServices::openAddress(const std::string& url) {
    std::string opener;
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (size_t start = 0; opener.empty() && start <= path.size();) {
        const size_t end = path.find(':', start);
        const std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/xdg-open").c_str(), X_OK) == 0)
            opener = dir + "/xdg-open";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (opener.empty()) return ShellCode::NoAssociation;
    // The browser may run for as long as the user keeps it open, so
    // xdg-open is started from a short-lived child and left to the system.
    const pid_t pid = fork();
    if (pid < 0) return ShellCode::OutOfMemory;
    if (pid == 0) {
        if (fork() != 0) _exit(0);
        setsid();
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(opener.c_str(), "xdg-open", url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ShellCode::Success;
}

}  // namespace nvx::platform
