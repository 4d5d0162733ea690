// The desktop's opener as the system's process services start it: a
// document or an address is handed over and the call returns while the
// opener still runs (a viewer that never detaches must not hold the
// window), and a missing opener or file is told apart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/Process.h"
#include "platform/SteadyEventLoop.h"
#include "support/Files.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;
namespace ShellCode = platform::ShellCode;

class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = getenv("PATH");
        m_path = path ? path : "";
        fs::create_directories(dir.file("bin"));
        // Records what it was asked to open, then stays until released.
        writeFile(dir.file("bin/xdg-open"),
                  "#!/bin/sh\n"
                  "echo \"$1\" > '" +
                      dir.file("asked") +
                      "'\n"
                      "i=0\n"
                      "while [ ! -e '" +
                      dir.file("release") +
                      "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "echo ended > '" +
                      dir.file("ended") + "'\n");
        ::chmod(dir.file("bin/xdg-open").c_str(), 0755);
        setenv("PATH", (dir.file("bin") + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        writeFile(dir.file("release"), "");
        waitFor([&] { return !fs::exists(dir.file("asked")) || fs::exists(dir.file("ended")); });
        setenv("PATH", m_path.c_str(), 1);
    }
    bool waitFor(const std::function<bool()>& done) {
        platform::SteadyEventLoop loop;
        return loop.runUntil(done, 60000);
    }
    TempDir dir;
    platform::SystemProcessServices process;
    std::string m_path;
};

TEST_F(Opener, ReturnsWhileTheOpenerStillRuns) {
    writeFile(dir.file("readme.txt"), "help\n");
    const std::pair<std::string, std::function<int()>> opens[] = {
        {dir.file("readme.txt"), [&] { return process.openDocument(dir.file("readme.txt")); }},
        {"https://example.com/x", [&] { return process.openAddress("https://example.com/x"); }},
    };
    for (const auto& entry : opens) {
        const std::string& what = entry.first;
        const auto& open = entry.second;
        SCOPED_TRACE(what);
        fs::remove(dir.file("release"));
        fs::remove(dir.file("asked"));
        fs::remove(dir.file("ended"));
        EXPECT_GT(open(), 32);
        // The opener has not been let go yet, so the call did not wait for it.
        EXPECT_FALSE(fs::exists(dir.file("ended")));
        ASSERT_TRUE(waitFor([&] { return readFile(dir.file("asked")) == what + "\n"; }));
        writeFile(dir.file("release"), "");
        EXPECT_TRUE(waitFor([&] { return fs::exists(dir.file("ended")); }));
    }
}

TEST_F(Opener, AMissingFileOrOpenerIsToldApart) {
    EXPECT_EQ(process.openDocument(dir.file("none.txt")), ShellCode::FileNotFound);
    EXPECT_EQ(process.openDocument(dir.file("no/none.txt")), ShellCode::PathNotFound);
    writeFile(dir.file("readme.txt"), "help\n");
    fs::create_directories(dir.file("empty"));
    setenv("PATH", dir.file("empty").c_str(), 1);
    EXPECT_EQ(process.openDocument(dir.file("readme.txt")), ShellCode::NoAssociation);
    EXPECT_EQ(process.openAddress("https://example.com/"), ShellCode::NoAssociation);
}

}  // namespace
}  // namespace nvx::test
