// The simulated line's pace and pieces, and a whole in-program upgrade whose
// replies reach the program a few bytes at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/FlashFixture.h"
#include "platform/VirtualEventLoop.h"
#include "sim/MemoryAttach.h"
#include "sim/PacedLine.h"

namespace nvx::test {
namespace {

struct Piece {
    int64_t atMs;
    std::string bytes;
};

std::vector<Piece> paced(const sim::Pacing& pacing, const std::string& bytes) {
    platform::VirtualEventLoop loop;
    std::vector<Piece> pieces;
    auto line = sim::PacedLine::make(pacing, sim::virtualClock(loop), [&](const std::string& b) {
        pieces.push_back({loop.nowMs(), b});
    });
    line->send(bytes);
    loop.advance(1000);
    return pieces;
}

std::string joined(const std::vector<Piece>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p.bytes;
    return out;
}

TEST(PacedLine, HandsBytesOverAtTheBitRateInPiecesChosenByTheSeed) {
    const std::string reply = "NORVANE,AXR-605/M0,H10042,3.05\r\n";  // 32 bytes
    const auto pieces = paced({9600, 1, 7, 5}, reply);
    EXPECT_EQ(joined(pieces), reply);
    ASSERT_GT(pieces.size(), 4u);
    for (const auto& p : pieces) {
        EXPECT_GE(p.bytes.size(), 1u);
        EXPECT_LE(p.bytes.size(), 7u);
    }
    // Ten bits a byte at 9600 bit/s: 32 bytes take 33.3 ms.
    EXPECT_EQ(pieces.back().atMs, 34);
    EXPECT_LE(pieces.front().atMs, 8);

    // The same seed splits the same way; another seed elsewhere.
    auto at = [](const std::vector<Piece>& ps) {
        std::vector<size_t> sizes;
        for (const auto& p : ps) sizes.push_back(p.bytes.size());
        return sizes;
    };
    EXPECT_EQ(at(paced({9600, 1, 7, 5}, reply)), at(pieces));
    EXPECT_NE(at(paced({9600, 1, 7, 6}, reply)), at(pieces));

    // Unpaced, the pieces come at once; paced alone, the reply is one piece
    // once it has all arrived.
    const auto unpaced = paced({0, 2, 3, 1}, reply);
    EXPECT_GT(unpaced.size(), 10u);
    EXPECT_EQ(unpaced.back().atMs, 0);
    const auto whole = paced({19200, 0, 0, 1}, reply);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].atMs, 17);
}

TEST(PacedLine, ChunkSizesAreReadFromTheCommandLine) {
    const struct {
        const char* text;
        std::optional<std::pair<int, int>> sizes;
    } cases[] = {
        {"1-16", std::make_pair(1, 16)}, {"8", std::make_pair(8, 8)}, {"16-1", std::nullopt},
        {"0-4", std::nullopt},           {"1-", std::nullopt},        {"a-b", std::nullopt},
        {"1-5000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sim::parseChunk(c.text), c.sizes) << c.text;
}

// The service screen's whole upgrade, the cycler's replies split at random
// points at 9600 bit/s: reads that begin with the "E" of "EXEC" or
// "NORVANE" are no error, and each "Complete" still confirms its section.
class PacedUpgradeTest : public FlashTest {};

TEST_F(PacedUpgradeTest, AWholeUpgradeCompletesWhenRepliesArriveInPieces) {
    for (const uint64_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        t.dialogs.clear();
        auto& c = cycler(sim::Model::Helion);
        const auto protocols = c.folders();
        // Mark reads that begin inside a line with an "E", to show that the
        // run met the fault it guards against.
        int splitErrors = 0;
        bool atLineStart = true;
        auto line = sim::PacedLine::make({9600, 1, 4, seed}, sim::virtualClock(t.loop),
                                         [&](const std::string& piece) {
                                             if (!atLineStart && piece[0] == 'E') ++splitErrors;
                                             atLineStart = piece.back() == '\n';
                                             t.ports.deliver(port(), piece);
                                         });
        c.setOutput([line](const std::string& bytes) { line->send(bytes); });

        t.dialogs.expect("Finished saving protocols..");
        t.dialogs.expect("You are Ready to Upgrade Flash!!!");
        t.dialogs.expect("Do you want to Restore your Protocols?", ui::Answer::Yes);
        t.dialogs.expect("Programs have been restored!!");
        t.dialogs.expect("Upgrade has been completed..");
        sys().sequencer.Command15_Click();
        ASSERT_TRUE(
            t.loop.advanceUntil([this] { return link().SequenceStep >= 5; }, 30 * 60 * 1000));
        EXPECT_TRUE(t.dialogs.allAnswered());
        t.loop.advance(5000);

        EXPECT_GT(splitErrors, 0) << "no read began inside a line with an E";
        EXPECT_EQ(link().PacketErrors, 0);
        EXPECT_EQ(c.errorReplies(), 0);
        EXPECT_EQ(c.firmware(), sim::Firmware::Complete);
        EXPECT_EQ(c.folders(), protocols);
        expectRunStopped();
    }
}

}  // namespace
}  // namespace nvx::test
