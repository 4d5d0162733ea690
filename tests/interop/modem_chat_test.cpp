// The simulated modem against a real Hayes client: the chat program of the
// ppp package runs its scripts against nvx-cycler-sim --modem on the
// simulator's pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/SimProcess.h"

namespace nvx::test {
namespace {

const char* kChat = "/usr/sbin/chat";

// chat's exit status with its standard input and output on the device.
int runChat(const std::string& device, const std::vector<std::string>& script) {
    std::vector<std::string> args = {"timeout", "-k", "2", "30", kChat, "-s", "-t", "5"};
    args.insert(args.end(), script.begin(), script.end());
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) _exit(125);
        dup2(fd, 0);
        dup2(fd, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ModemChat : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kChat, X_OK) != 0) GTEST_SKIP() << "chat (package ppp) is not installed";
    }
};

TEST_F(ModemChat, DialsConnectsEscapesAndHangsUp) {
    SimProcess modem(
        {"--model", "helion", "--modem", "--number", "5550100", "--dial-delay", "100"});
    ASSERT_FALSE(modem.device().empty());
    // Set-up, a dial, the cycler's answer through the call, "+++" with its
    // guard times back to command mode, and the hang-up.
    EXPECT_EQ(runChat(modem.device(),
                      {"ABORT", "BUSY",         "ABORT",   "NO CARRIER", "ABORT",   "ERROR",
                       "",      "ATZ",          "OK",      "AT&F&C1&D2", "OK",      "ATS0=0",
                       "OK",    "ATDT555-0100", "CONNECT", "*IDN?",      "AXR-605", "\\d\\d+++\\c",
                       "OK",    "ATH0",         "OK"}),
              0);
}

TEST_F(ModemChat, ReportsEachFailedDial) {
    // chat's status is 4 + the index of the ABORT string that matched.
    struct Case {
        std::vector<std::string> flags;
        int status;
    };
    const std::vector<Case> cases = {{{"--busy"}, 4},
                                     {{"--no-carrier"}, 5},
                                     {{"--no-answer"}, 6},
                                     {{"--no-dialtone"}, 7},
                                     {{"--number", "5559999"}, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags[0]);
        std::vector<std::string> args = {"--model", "helion",          "--modem", "--dial-delay",
                                         "50",      "--ring-interval", "50"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        SimProcess modem(args);
        ASSERT_FALSE(modem.device().empty());
        EXPECT_EQ(runChat(modem.device(),
                          {"ABORT", "BUSY", "ABORT", "NO CARRIER", "ABORT", "NO ANSWER", "ABORT",
                           "NO DIALTONE", "", "ATZ", "OK", "ATDT5550100", "CONNECT"}),
                  c.status);
    }
}

TEST_F(ModemChat, RefusesAnUnknownCommandAndAnswersAnIncomingCall) {
    SimProcess modem(
        {"--model", "helion", "--modem", "--call-after", "200", "--ring-interval", "200"});
    ASSERT_FALSE(modem.device().empty());
    EXPECT_EQ(runChat(modem.device(), {"", "ATY", "ERROR", "ATS0=0", "OK", "\\c", "RING", "ATA",
                                       "CONNECT", "*IDN?", "AXR-605"}),
              0);
}

}  // namespace
}  // namespace nvx::test
