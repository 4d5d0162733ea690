// The programs as a user starts them: every one answers --version and
// --help without doing anything else, and a second nvx on the same settings
// brings the first one's window to the front and ends with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSystem.h"

// Short commands go through run, which waits for the end and returns output and status, while
// start launches an nvx that keeps running and is watched with within. In the second test both
// copies get the same settings and temporary folders, which is how the second can find the first.
// The first must have created its socket before the second starts, or both could come up as first
// copies.
extern char** environ;

namespace nvx::test {
namespace {

namespace fs = std::filesystem;

std::string program(const std::string& name) { return std::string(NVX_BINARY_DIR) + "/" + name; }

// Output and exit status of a short command (bounded by `timeout`).
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(("timeout 20 " + command + " 2>/dev/null").c_str(), "r");
    if (!p) return {"", -1};
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    // A command that overruns is ended by timeout, which exits with 124, so a hang shows up as a
    // wrong status; -1 stands for no normal exit.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Programs, AnswerVersionAndHelp) {
    for (const char* name :
         {"nvx", "nvx-cycler-sim", "nvx-set-service-code", "nvx-install", "nvx-make-packages"}) {
        const auto [version, vs] = run(program(name) + " --version");
        EXPECT_EQ(vs, 0) << name;
        // The whole output is compared, so even one extra line on standard output fails the test.
        EXPECT_EQ(version, std::string(name) + " " + NVX_VERSION + "\n");
        const auto [help, hs] = run(program(name) + " --help");
        EXPECT_EQ(hs, 0) << name;
        EXPECT_NE(help.find("usage: " + std::string(name)), std::string::npos)
            << name << ": " << help;
    }
}

// Kills and reaps the process on every way out of a test, a failed ASSERT included. The check for
// a positive pid matters, as kill with -1 would signal every process the user may signal.
struct Started {
    pid_t pid = -1;
    ~Started() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

pid_t start(const std::vector<std::string>& env, const std::string& errFile) {
    // The test's variables come before the inherited ones, so a lookup that takes the first match
    // finds them even when the same name is inherited.
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) vars.push_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only once vars is complete, because a later push_back could move the
    // strings and leave them dangling.
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string path = program("nvx");
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

template <typename F>
bool within(int seconds, F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last check catches a condition that came true during the final sleep.
    return done();
}

TEST(Programs, SecondStartRaisesTheFirstAndEnds) {
    TempDir dir;
    fs::create_directories(dir.file("tmp"));
    const std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen", "NVX_CONFIG_DIR=" + dir.file("config"),
        "XDG_DATA_HOME=" + dir.file("data"), "XDG_STATE_HOME=" + dir.file("state"),
        "TMPDIR=" + dir.file("tmp")};
    Started first;
    first.pid = start(env, dir.file("first.err"));
    ASSERT_GT(first.pid, 0);
    // The first copy is ready once its socket is there.
    ASSERT_TRUE(within(20, [&] { return !fs::is_empty(dir.file("tmp")); }))
        << readFile(dir.file("first.err"));

    Started second;
    second.pid = start(env, dir.file("second.err"));
    ASSERT_GT(second.pid, 0);
    int status = -1;
    ASSERT_TRUE(within(20, [&] { return ::waitpid(second.pid, &status, WNOHANG) == second.pid; }));
    // waitpid has already reaped this process, so its pid is forgotten; the destructor might
    // otherwise kill a process that reused the number.
    second.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(dir.file("second.err"));
    EXPECT_TRUE(within(10, [&] {
        return readFile(dir.file("first.err")).find("brought this window to the front") !=
               std::string::npos;
    })) << readFile(dir.file("first.err"));
    // With WNOHANG, 0 means the child has not ended.
    EXPECT_EQ(::waitpid(first.pid, nullptr, WNOHANG), 0) << "the first copy must still run";
}

}  // namespace
}  // namespace nvx::test
