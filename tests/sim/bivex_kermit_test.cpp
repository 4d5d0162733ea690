// The simulated Bivex receiving archives by Kermit from our own sending
// engine, on virtual time: whole files, one transfer after another, and a
// noisy line from the Bivex back to the sender.
#include <gtest/gtest.h>

#include <string>

#include "SimHarness.h"
#include "platform/Sha256.h"
#include "platform/transfer/kermit/Engine.h"
#include "sim/KermitReceiver.h"
#include "sim/Packages.h"
#include "support/KermitMemoryFiles.h"

using namespace nvx::sim;
using namespace nvx::platform::kermit;
using nvx::sim::test::SimHarness;

namespace {

// Runs one transfer to the end; `errors` gets the sender's error count.
Outcome sendTo(SimHarness& h, const std::string& name, const std::string& data, Settings s = {},
               int* errors = nullptr) {
    // The engine is given a pointer to the source, so the source is declared first and outlives
    // it.
    nvx::test::MemorySource source(name, data);
    Engine sender(Role::Send, s);
    sender.setSource(&source);
    sender.start(h.now());
    // Each step is 10 ms of virtual time, so a transfer that never finishes is given up after
    // 60000 steps, or 600 seconds.
    for (int step = 0; step < 60000 && !sender.finished(); ++step) {
        const std::string out = sender.takeOutput();
        if (!out.empty()) {
            h.sim.receive(out);
            sender.written(h.now());
        }
        // Replies are fetched before the clock moves, so an answer that came at once reaches the
        // sender before tick() can count it as late.
        const std::string back = h.take();
        if (!back.empty()) sender.receive(back, h.now());
        h.advance(10);
        sender.tick(h.now());
    }
    if (errors) *errors = sender.stats().errors;
    return sender.outcome();
}

std::string sha256(const std::string& data) {
    nvx::platform::Sha256 h;
    h.update(data);
    return h.hexDigest();
}

}  // namespace

TEST(BivexKermit, ReceivesASeriesOfArchivesWhole) {
    SimHarness h(SimOptions{.model = Model::Bivex});
    h.sim.setFileReceiver(kermitFileReceiver());
    const std::string a = sampleArchive("fe-dload5.bin", 30000, 1);
    const std::string b = sampleArchive("fe-dload.bin", 100, 2);
    // The second transfer changes window, packet length and block check together, so the receiver
    // has to take up new settings after a transfer made with the defaults.
    Settings windowed;
    windowed.window = 8;
    windowed.longLength = 1000;
    windowed.blockCheck = 3;
    ASSERT_EQ(sendTo(h, "dload5.zip", a), Outcome::Success);
    // A minute passes between transfers. Any output here would be waiting for the next sender as
    // stray input.
    h.advance(60000);
    EXPECT_EQ(h.take(), "") << "an idle Bivex in receive mode says nothing";
    ASSERT_EQ(sendTo(h, "dload.zip", b, windowed), Outcome::Success);
    // An empty file must still be recorded, as a third entry of size 0.
    ASSERT_EQ(sendTo(h, "empty.zip", ""), Outcome::Success);

    const auto& files = h.sim.receivedFiles();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "dload5.zip");
    EXPECT_EQ(files[0].size, a.size());
    EXPECT_EQ(files[0].sha256, sha256(a));
    EXPECT_EQ(files[1].sha256, sha256(b));
    EXPECT_EQ(files[2].size, 0u);
    // The searched text stops after two digits, so any size that starts with 30 would match; the
    // exact size is compared above.
    EXPECT_NE(h.sim.dumpState().find("received \"" + files[0].name + "\" bytes 30"),
              std::string::npos);
}

TEST(BivexKermit, ANoisyLineCostsRetriesNotData) {
    SimOptions o{.model = Model::Bivex};
    // Both rates apply to what the Bivex sends back, and the fixed seed makes the run repeatable.
    // The digest below shows that lost or damaged answers neither spoil the file nor store it
    // twice.
    o.faults.garbleRate = 0.02;
    o.faults.dropRate = 0.02;
    o.faults.seed = 9;
    SimHarness h(o);
    h.sim.setFileReceiver(kermitFileReceiver());
    const std::string a = sampleArchive("firm-dload.bin", 20000, 3);
    int errors = 0;
    ASSERT_EQ(sendTo(h, "dload.zip", a, {}, &errors), Outcome::Success);
    EXPECT_GT(errors, 0) << "the noise must have cost something";
    ASSERT_EQ(h.sim.receivedFiles().size(), 1u);
    EXPECT_EQ(h.sim.receivedFiles()[0].sha256, sha256(a));
}
