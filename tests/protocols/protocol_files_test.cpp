// The pure rules of saved protocols: list replies, file names, the names
// that may become paths, and reading a saved file back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/ProtocolFiles.h"

namespace nvx::protocols {
namespace {

TEST(ProtocolFiles, CleanListReplyDropsTheLineEndAndTheQuotes) {
    struct Case {
        std::string reply;  // as the collector delivers it
        std::string cleaned;
    };
    const std::vector<Case> cases = {
        {"3,\"MAIN\",\"USER1\",\"PCR2\"\r\n\r\n", "3,MAIN,USER1,PCR2"},
        {"0\r\n\r\n", "0"},
        // Every line end a cycler may send, as collected: CR, LF alone
        // (which a fixed cut of three characters cut into the last name).
        {"2,\"A\",\"B\"\r\n\r", "2,A,B"},
        {"2,\"A\",\"BC\"\n", "2,A,BC"},
        {"2,\"A\",\"BC\"", "2,A,BC"},
        {"1,\"X\r\nY\"\r\n\r\n", "1,XY"},
        {"ab", "ab"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(CleanListReply(c.reply), c.cleaned);
    }
}

TEST(ProtocolFiles, SplitNameListTakesTheCountAndTellsADamagedList) {
    struct Case {
        std::string cleaned;
        int count;
        std::vector<std::string> names;
        bool wellFormed;
    };
    const std::vector<Case> cases = {
        {"3,MAIN,USER1,PCR2", 3, {"MAIN", "USER1", "PCR2"}, true},
        {"0", 0, {}, true},
        {" 2 ,A,B", 2, {"A", "B"}, true},
        {"2,,B", 2, {"", "B"}, true},        // an empty name is kept for the caller to end on
        {"2,A,B,C", 2, {"A", "B"}, false},   // more names than counted
        {"4,A,B", 4, {"A", "B"}, false},     // fewer: a name or a comma was lost
        {",MAIN,USER1,PCR2", 0, {}, false},  // the count's digit was lost
        {"x,A", 0, {}, false},
        {"", 0, {}, false},
        {"E12 no such folder", 0, {}, false},
        {"3x,A,B,C", 3, {"A", "B", "C"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cleaned);
        const NameList list = SplitNameList(c.cleaned);
        EXPECT_EQ(list.count, c.count);
        EXPECT_EQ(list.names, c.names);
        EXPECT_EQ(list.wellFormed, c.wellFormed);
    }
}

TEST(ProtocolFiles, ADefinitionReplyIsOnePrintableLineAndNoError) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"STEP 95.0,0:30;HOLD 4.0;\r\n\r\n", true},
        {"\r\nD1\r\n", true},
        {"END;\r\n", true},
        {"E7 no such program\r\n", false},
        {"\r\n\r\n", false},
        {"", false},
        {"STEP 1;\r\nSTEP 2;\r\n", false},  // two answers run together
        {std::string("STEP \x01;\r\n"), false},
        {std::string("STEP \xe9;\r\n"), false},
    };
    for (const auto& [reply, ok] : cases) EXPECT_EQ(IsDefinitionReply(reply), ok) << reply;
}

TEST(ProtocolFiles, SafeFileNameReplacesCharacterForCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A.B:1", "A!B%1"},
        {"X-Y|Z", "X_Y@Z"},
        {"a/b?c<d>e*f", "a$b^c~d{e#f"},
        {"back\\slash \"q\"", "back\\slash \"q\""},  // not replaced
        {"PCR1", "PCR1"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(SafeFileName(name), file) << name;
}

TEST(ProtocolFiles, OnlyNamesThatStayInsideTheBaseFolderAreUsed) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"MAIN", true},      {"my folder", true}, {"!!", true},
        {"Documents", true}, {"...", false},      {".ssh", false},
        {"", false},         {".", false},        {"..", false},
        {"a\\b", false},     {"C:x", false},      {"../etc", false},
        {"a/b", false},      {"/abs", false},     {std::string("a\0b", 3), false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(NameStaysInside(name), ok) << name;
}

TEST(ProtocolFiles, UniqueFileNameNumbersAFileNameAlreadyTaken) {
    EXPECT_EQ(UniqueFileName("A_B", {}), "A_B");
    EXPECT_EQ(UniqueFileName("A_B", {"A_B"}), "A_B(2)");
    EXPECT_EQ(UniqueFileName("A_B", {"A_B", "A_B(2)"}), "A_B(3)");
    // The home drive of saved protocols does not tell case apart.
    EXPECT_EQ(UniqueFileName("pcr", {"PCR"}), "pcr(2)");
}

TEST(ProtocolFiles, SplitLinesKnowsEveryLineEnd) {
    EXPECT_EQ(SplitLines("a\r\n\r\nb\rc\nd"), (std::vector<std::string>{"a", "", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("DEF\r\n\r\n\r\n"), (std::vector<std::string>{"DEF", "", ""}));
    EXPECT_TRUE(SplitLines("").empty());
}

}  // namespace
}  // namespace nvx::protocols
