// "Find my cycler" over real pseudo-terminals: the simulated cycler, a
// silent device, one that echoes, and one that another program holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "link/Scan.h"
#include "platform/Serial.h"
#include "platform/TermiosPort.h"
#include "support/PtyPair.h"
#include "support/RealTimeLoop.h"
#include "support/SimProcess.h"

namespace nvx::test {
namespace {

using Status = link::ScanResult::Status;

// Four lines in four different states are scanned in one pass, and the results are compared by
// position with the table below. After that the test looks for side effects: what reached the
// silent line, and whether the held port still works.
TEST(FindMyCycler, ListsWhatAnsweredAndLeavesTheOthersAlone) {
    SimProcess cycler({"--model", "quorva", "--serial", "Q30311"});
    PtyPair silent, echoing, busy;
    ASSERT_FALSE(cycler.device().empty());
    ASSERT_TRUE(silent.ok() && echoing.ok() && busy.ok());

    // The echoing device sends back every byte, for as long as the scan runs.
    std::atomic<bool> stop{false};
    // The far end is opened here and the scan is given the near end, so the thread plays the
    // device. It must already run when scanAll is called, because that call returns only with the
    // finished results.
    const int echoFd = openRaw(echoing.b());
    std::thread echo([&] {
        while (!stop) {
            const std::string got = readFor(echoFd, 50);
            if (!got.empty()) (void)!::write(echoFd, got.data(), got.size());
        }
    });
    // Opened before the scan but read only at the end, so everything the scan sent to this line
    // can be compared in one go.
    const int silentFd = openRaw(silent.b());

    // Another program holds this one.
    RealTimeLoop loop;
    // The port number is ignored: port 1 of this library is the same device that the scan meets as
    // its fourth candidate.
    platform::TermiosPortBackend holderPorts([&](int) { return busy.a(); });
    platform::SerialLibrary holder(holderPorts, loop);
    ASSERT_EQ(holder.ComOpen("com", 1, 9600, 8, 1, 1, 1024, 1024), 1);

    // The order matters: the expected results and the progress list are matched to these rows by
    // index.
    const std::vector<link::ScanCandidate> candidates = {{silent.a(), "COM1", true},
                                                         {cycler.device(), "COM2", true},
                                                         {echoing.a(), "", true},
                                                         {busy.a(), "", true}};
    std::vector<std::string> progress;
    const auto results = link::scanAll(loop, candidates, link::ScanLineSettings{},
                                       [&](size_t i, size_t n, const std::string& device) {
                                           EXPECT_EQ(n, candidates.size());
                                           // Each call must find as many names stored as its own
                                           // index, 0 at the first, so a skipped, repeated or
                                           // reordered candidate fails here.
                                           EXPECT_EQ(i, progress.size());
                                           progress.push_back(device);
                                       });
    // Set before the join, which would otherwise wait forever on the echo loop.
    stop = true;
    echo.join();
    std::cout << link::scanTable(results);

    struct Want {
        Status status;
        const char* model;
        const char* serial;
    };
    const Want want[] = {{Status::Silent, "", ""},
                         {Status::Cycler, "Quorva (AXR-628)", "Q30311"},
                         {Status::Echo, "", ""},
                         {Status::Busy, "", ""}};
    ASSERT_EQ(results.size(), std::size(want));
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(results[i].device);
        EXPECT_EQ(results[i].status, want[i].status) << link::describe(results[i]);
        EXPECT_EQ(results[i].model, want[i].model);
        EXPECT_EQ(results[i].serial, want[i].serial);
        EXPECT_EQ(progress[i], candidates[i].device);
    }
    EXPECT_EQ(results[1].firmware, "3.05");
    // Nothing but the question went out.
    EXPECT_EQ(readFor(silentFd, 200), "*IDN?\r\n");
    // The device that was held is still the holder's.
    EXPECT_TRUE(holder.isOpen(1));
    // A successful write shows that the holder's port survived the scan's attempt, beyond merely
    // being marked open.
    EXPECT_EQ(holder.ComPuts(1, "x"), 1);
    ::close(silentFd);
    ::close(echoFd);
}

}  // namespace
}  // namespace nvx::test
