// A receiver that cannot create the file it is sent cancels the sender at
// once; the sender does not wait for its time-outs.
#include <gtest/gtest.h>

#include "zmodem/Harness.h"

using namespace nvx::test::zm;

TEST(ZmodemEngine, AFileTheReceiverCannotCreateCancelsTheSenderAtOnce) {
    struct RefusingSink : MemorySink {
        bool open(const std::string&) override { return false; }
    } refusing;
    Settings s;
    s.timeoutMs = 10'000;
    EnginePair pair(s, s);
    pair.receiver.setSink(&refusing);
    pair.addFile("nul.txt", randomData(50'000, 3));
    // Half a second of line time, far below the sender's time-out.
    pair.run(500);
    ASSERT_TRUE(pair.sender.finished()) << "the sender stops on the cancel, not on a time-out";
    EXPECT_EQ(pair.receiver.outcome(), Outcome::Failed);
    EXPECT_EQ(pair.receiver.stats().lastError, ErrorNo::FileError);
    EXPECT_EQ(pair.sender.outcome(), Outcome::Failed);
    EXPECT_EQ(pair.sender.stats().lastError, ErrorNo::PeerError);
}
