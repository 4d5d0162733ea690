// sz's file-management options against our ZMODEM receiver with the file
// already here and without it (protect, newer, newer or longer, append,
// replace, only if present), and an offer larger than the disk can hold.
#include <gtest/gtest.h>

#include "zmodem_peers.h"

using namespace nvx::test::zmi;

namespace {

// What must be at the local path afterwards: the offered bytes, the untouched local bytes, the
// local bytes followed by the offered ones, or no file at all.
enum class Expect { Stored, Kept, Appended, Nothing };

struct Row {
    const char* option;
    bool present;   // a file of that name is here before the transfer
    int localAge;   // seconds the local copy is older (negative: newer) than the offered one
    int localSize;  // its length
    Expect expect;
    const char* note;  // a word the receiver's note carries ("" for none)
};

constexpr int kOffered = 3000;  // the offered file's length

// Local sizes lie on either side of the offered 3000 bytes, and ages on either side of its time,
// so that each condition is met and missed. With -N, a local copy 100 seconds newer is replaced
// when it has 100 bytes, since the offer is longer, but kept when it has 5000.
const Row kRows[] = {
    {"-p", true, 100, 100, Expect::Kept, "protects"},
    {"-p", false, 0, 0, Expect::Stored, ""},
    {"-n", true, 100, 100, Expect::Stored, ""},
    {"-n", true, -100, 100, Expect::Kept, "not newer"},
    {"-N", true, -100, 100, Expect::Stored, ""},
    {"-N", true, -100, 5000, Expect::Kept, "neither newer nor longer"},
    {"-N", true, 100, 5000, Expect::Stored, ""},
    {"-+", true, 100, 100, Expect::Appended, "appended"},
    {"-+", false, 0, 0, Expect::Stored, ""},
    {"-y", true, -100, 5000, Expect::Stored, ""},
    {"-Y", true, -100, 5000, Expect::Stored, ""},
    {"-Y", false, 0, 0, Expect::Nothing, "no such file"},
};

// The filesystem clock may count from another epoch than 1970, so the time goes through from_sys.
// A failure throws and ends the test.
void setAge(const std::string& path, int64_t secondsSince1970) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                  std::chrono::seconds(secondsSince1970))));
}

}  // namespace

TEST(ZmodemFileManagement, TheSendersOptionsDecideWhatHappensToAFileHere) {
    const int64_t offeredTime = 1'700'000'000;
    for (const Row& row : kRows) {
        const std::string what = std::string("sz ") + row.option +
                                 (row.present ? ", file here" : ", no file here") + ", local " +
                                 std::to_string(row.localSize) + " bytes, age " +
                                 std::to_string(row.localAge);
        Scratch dir;
        // The two seeds differ so that the digests can tell a stored file from a kept one.
        const std::string offered = randomData(kOffered, 61);
        const std::string local = randomData(static_cast<size_t>(row.localSize), 62);
        writeFile(dir.peer() + "/f.bin", offered);
        setAge(dir.peer() + "/f.bin", offeredTime);
        if (row.present) {
            writeFile(dir.ours() + "/f.bin", local);
            // Age is subtracted: 100 gives 1,699,999,900, older than the offer, and -100 gives
            // 1,700,000,100, newer. Both times are set by hand, so the order in which the files
            // were written doesn't matter.
            setAge(dir.ours() + "/f.bin", offeredTime - row.localAge);
        }
        Peer peer(std::string("sz -b ") + row.option + " f.bin", dir.peer(), 20);
        ASSERT_FALSE(peer.device().empty());
        Engine ours(Role::Receive, Settings{});
        FolderSink sink(dir.ours());
        ours.setSink(&sink);
        const ZmodemRun run = pump(ours, peer.device());
        // A file that is skipped still counts as a successful session: the Kept and Nothing rows
        // also expect Success here and exit status 0 from sz.
        EXPECT_EQ(run.outcome, Outcome::Success) << what << ": " << run.reason;
        EXPECT_EQ(peer.wait(10000), 0) << what;
        const std::string path = dir.ours() + "/f.bin";
        switch (row.expect) {
            case Expect::Stored:
                EXPECT_EQ(digest(readFile(path)), digest(offered)) << what;
                break;
            case Expect::Kept:
                EXPECT_EQ(digest(readFile(path)), digest(local)) << what;
                break;
            case Expect::Appended:
                EXPECT_EQ(digest(readFile(path)), digest(local + offered)) << what;
                break;
            case Expect::Nothing:
                EXPECT_FALSE(fs::exists(path)) << what;
                break;
        }
        // An empty note is found at position 0 of any string, so rows with "" accept whatever the
        // receiver noted.
        EXPECT_NE(run.stats.note.find(row.note), std::string::npos)
            << what << ": note \"" << run.stats.note << "\"";
    }
}

TEST(ZmodemFileManagement, AnOfferLargerThanTheFreeSpaceIsRefusedAtOnce) {
    Scratch dir;
    const std::string huge = dir.peer() + "/huge.img";
    constexpr uintmax_t kTiB = uintmax_t{1} << 40;
    std::error_code ec;
    const auto space = fs::space(dir.ours(), ec);
    // The refusal can only be provoked when the offer exceeds the free space, so a disk that could
    // hold it, or one that can't be queried, skips the test.
    if (ec || space.available >= kTiB) GTEST_SKIP() << "this disk has a tebibyte free";
    writeFile(huge, "");
    fs::resize_file(huge, kTiB, ec);  // sparse: takes no room
    if (ec) GTEST_SKIP() << "no sparse file of 1 TiB here: " << ec.message();

    Peer peer("sz -b huge.img", dir.peer(), 20);
    ASSERT_FALSE(peer.device().empty());
    Engine ours(Role::Receive, Settings{});
    FolderSink sink(dir.ours());
    ours.setSink(&sink);
    const int64_t started = nowMs();
    const ZmodemRun run = pump(ours, peer.device());
    EXPECT_EQ(run.outcome, Outcome::Failed);
    EXPECT_NE(run.reason.find("Not enough space"), std::string::npos) << run.reason;
    EXPECT_NE(run.stats.note.find("bytes free"), std::string::npos) << run.stats.note;
    // Any exit status will do here, because sz may report the refusal as an error; only -2, still
    // running, fails.
    EXPECT_NE(peer.wait(10000), -2) << "sz is still sending";
    // The clock also covers the wait for sz to exit, so this bound is tighter than the 10 seconds
    // allowed above.
    EXPECT_LT(nowMs() - started, 5000);
    EXPECT_TRUE(fs::is_empty(dir.ours())) << "something was written";
}
