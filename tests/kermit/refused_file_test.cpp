// A receiver that cannot create the file it is sent stops the sender at
// once with an error packet; the sender does not wait for its time-outs.
#include <gtest/gtest.h>

#include "EngineHarness.h"

using namespace nvx::test;

TEST(KermitEngine, AFileTheReceiverCannotCreateStopsTheSenderAtOnce) {
    struct RefusingSink : MemorySink {
        bool open(const std::string&) override { return false; }
    } refusing;
    EnginePair pair(Settings{}, Settings{}, "nul.txt", "payload");
    pair.receiver.setSink(&refusing);
    pair.run();
    EXPECT_EQ(pair.receiver.outcome(), Outcome::Failed);
    EXPECT_EQ(pair.receiver.stats().lastError, ErrorNo::FileError);
    EXPECT_EQ(pair.sender.outcome(), Outcome::Failed);
    EXPECT_EQ(pair.sender.stats().lastError, ErrorNo::PeerError);
    EXPECT_LT(pair.now, 1000) << "the sender stops on the error packet, not on a time-out";
}
