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
        // The cut takes three characters whatever they are: here the
        // closing quote with the line end.
        {"2,\"A\",\"B\"\r\n", "2,A,B"},
        {"2,\"A\",\"BC\"", "2,A,"},
        {"1,\"X\r\nY\"\r\n\r\n", "1,XY"},
        {"ab", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(CleanListReply(c.reply), c.cleaned);
    }
}

TEST(ProtocolFiles, SplitNameListTakesTheCountAndAtMostThatManyNames) {
    struct Case {
        std::string cleaned;
        int count;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"3,MAIN,USER1,PCR2", 3, {"MAIN", "USER1", "PCR2"}},
        {"0", 0, {}},
        {"2,A,B,C", 2, {"A", "B"}},   // names beyond the count are not taken
        {"4,A,B", 4, {"A", "B"}},     // a short list gives what it has
        {"x,A", 0, {}},               // no number, no names
        {"2,,B", 2, {"", "B"}},       // an empty name is kept for the caller to end on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cleaned);
        const NameList list = SplitNameList(c.cleaned);
        EXPECT_EQ(list.count, c.count);
        EXPECT_EQ(list.names, c.names);
    }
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
        {"MAIN", true},
        {"my folder", true},
        {"...", true},
        {"!!", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a\\b", false},
        {"C:x", false},
        {"../etc", false},
        {"a/b", false},
        {"/abs", false},
        {std::string("a\0b", 3), false},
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
