// The modem set-up engine on its own (bytes in, time passed in) and the
// modem database.
#include <gtest/gtest.h>

#include "platform/modem/ModemDatabase.h"
#include "platform/modem/SetupEngine.h"

using namespace nvx::platform::modem;

namespace {
// Runs a two-step set-up; `answer` gives the modem's reply to each command
// (empty: silence). Returns the result and the time it took.
std::pair<int, int64_t> runSetup(const std::function<std::string(const std::string&)>& answer) {
    SetupEngine e(3000);
    e.start({{100, {"ATZ"}}, {200, {"AT&F", "ATL1"}}}, 0);
    int64_t now = 0;
    while (e.running() && now < 100000) {
        if (!e.advance(now)) now += 10;
        const std::string out = e.takeOutput();
        if (!out.empty()) e.receive(answer(out.substr(0, out.size() - 1)));
    }
    return {e.result(), now};
}
}  // namespace

TEST(SetupEngine, ResultsOfTheModemsAnswers) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> answer;
        int result;
    };
    const std::vector<Case> cases = {
        {"echo and OK", [](const std::string& c) { return c + "\r\r\nOK\r\n"; }, SetupResult::Done},
        {"numeric results, split lines", [](const std::string&) { return std::string("0\r"); },
         SetupResult::Done},
        {"a RING is not an answer",
         [](const std::string&) { return std::string("\r\nRING\r\n\r\nOK\r\n"); },
         SetupResult::Done},
        {"ERROR to the second command",
         [](const std::string& c) { return c == "AT&F" ? "\r\nERROR\r\n" : "\r\nOK\r\n"; },
         SetupResult::Refused},
        {"silence", [](const std::string&) { return std::string(); }, SetupResult::NoAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [result, took] = runSetup(c.answer);
        EXPECT_EQ(result, c.result);
        if (c.result == SetupResult::NoAnswer) {
            EXPECT_EQ(took, 3000);  // the first command's time-out
        }
    }
}

TEST(SetupEngine, StatesFollowTheSteps) {
    SetupEngine e;
    e.start({{100, {"ATZ"}}, {600, {}}, {200, {"AT&F"}}}, 0);  // a step without commands is skipped
    std::vector<int> states = {e.state()};
    for (int i = 0; i < 10 && e.running(); ++i) {
        if (e.advance(i)) states.push_back(e.state());
        if (!e.takeOutput().empty()) e.receive("OK\r\n");
    }
    EXPECT_EQ(states, (std::vector<int>{100, 101, 200, 201, 201}));
    EXPECT_EQ(e.result(), SetupResult::Done);
    EXPECT_EQ(splitCommands("~AT&F| ATE1 |~~|"), (std::vector<std::string>{"AT&F", "ATE1"}));
}

TEST(ModemDatabase, TheShippedFileAndItsFallback) {
    const std::string shipped = std::string(NVX_SOURCE_DIR) + "/data/modems.ini";
    const Lookup hayes = lookUpModem(shipped, "hayes");  // names match without regard to case
    EXPECT_TRUE(hayes.fallback.empty());
    EXPECT_EQ(hayes.entry.flowOn, "AT&K3");  // not in the entry: the generic command
    const Lookup basic = lookUpModem(shipped, "Basic AT");
    EXPECT_EQ(basic.entry.compressionOn, "");
    const Lookup unknown = lookUpModem(shipped, "Nonesuch 9000");
    EXPECT_NE(unknown.fallback.find("Nonesuch 9000"), std::string::npos);
    EXPECT_EQ(unknown.entry.name, kGenericModem);
    const Lookup missing = lookUpModem("/nonexistent/modems.ini", "HAYES");
    EXPECT_NE(missing.fallback.find("does not exist"), std::string::npos);
    EXPECT_EQ(missing.entry.reset, "ATZ");
}
