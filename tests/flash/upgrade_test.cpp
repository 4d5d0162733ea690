// Whole in-program upgrades through the sequencer against the simulated
// cycler, and the ways a run can fail: each must leave the run stopped.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "flash/FlashFixture.h"
#include "sim/SRecord.h"

namespace nvx::test {
namespace {

const char* const kFinished = "Finished saving protocols..";
const char* const kReady = "You are Ready to Upgrade Flash!!!";
const char* const kRestored = "Programs have been restored!!";
const char* const kCompleted = "Upgrade has been completed..";
const char* const kNoResponse =
    "No response from Cycler.  Make sure serial cable is attached correctly from PC to Cycler.";
const char* const kPacketError = "You have received a packet error, Upgrade cancelled.";
const char* const kCouldNotOpen = "Could not open file...";
const char* const kNotCompleted = "The upgrade has NOT been completed: ";

class UpgradeTest : public FlashTest {
protected:
    void expectRestoreQuestion(ui::Answer answer) {
        t.dialogs.expect({"Do you want to Restore your Protocols?", answer, ui::Buttons::YesNo,
                          ui::Icon::Information, std::string("Protocol Restoration.."), false});
    }
    // Runs the sequencer until it has finished or `limitMs` has passed.
    bool runSequencer(int64_t limitMs = 30 * 60 * 1000) {
        sys().sequencer.Command15_Click();
        return t.loop.advanceUntil([this] { return link().SequenceStep >= 5; }, limitMs);
    }
    // After a stop, a minute more brings nothing new.
    void expectStaysStopped() {
        const size_t lines = sent.size();
        const size_t boxes = t.dialogs.shown().size();
        t.loop.advance(60000);
        EXPECT_EQ(sent.size(), lines);
        EXPECT_EQ(t.dialogs.shown().size(), boxes);
        expectRunStopped();
    }
    // The run's last word when it stops in `step`, naming the folder of the
    // saved protocols when there are any.
    void expectNotCompleted(const std::string& step, bool protocolsSaved = true) {
        std::string text = kNotCompleted + step + " failed.";
        if (protocolsSaved)
            text += "\r\n\r\nThe cycler's protocols are saved in " +
                    sys().backup.baseFolder().string() + ".";
        t.dialogs.expect(
            {text, ui::Answer::OK, ui::Buttons::OK, ui::Icon::Critical, std::nullopt, false});
    }
    int resets() const {
        return static_cast<int>(sentStarting("Reset ").size() + sentStarting("RESET ").size());
    }
};

struct WholeRun {
    sim::Model model;
    const char* folder;
};

TEST_F(UpgradeTest, AWholeUpgradeFlashesEveryImageAndPutsTheProtocolsBack) {
    for (const WholeRun run :
         {WholeRun{sim::Model::Helion, "nv-helion"}, WholeRun{sim::Model::Quorva, "nv-quorva"}}) {
        SCOPED_TRACE(sim::toString(run.model));
        sent.clear();
        t.dialogs.clear();
        auto& c = cycler(run.model);
        const auto protocols = c.folders();
        expectInfo(kFinished);
        expectInfo(kReady);
        expectRestoreQuestion(ui::Answer::Yes);
        t.dialogs.expect(kRestored);
        expectInfo(kCompleted);
        ASSERT_TRUE(runSequencer());
        EXPECT_TRUE(t.dialogs.allAnswered());
        t.loop.advance(5000);

        // Every section holds exactly its image.
        const auto& images = sim::imageSequence(run.model);
        EXPECT_EQ(c.firmware(), sim::Firmware::Complete);
        for (const auto& image : images) {
            const auto* section = c.section(image.section);
            ASSERT_NE(section, nullptr) << image.section;
            const auto flash = sim::flashOfImage(readFile(imagePath(run.folder, image.file)));
            ASSERT_TRUE(flash.has_value());
            EXPECT_EQ(section->memory.digest(), flash->digest()) << image.section;
        }
        EXPECT_EQ(c.folders(), protocols);
        EXPECT_EQ(resets(), 1);
        EXPECT_EQ(c.errorReplies(), 0);
        EXPECT_EQ(link().SequenceStep, 5);
        EXPECT_FALSE(sys().form1.screen.visible);
        expectRunStopped();

        // The flash initialisation takes 15 s; then every image is announced
        // 3 s after its dispatch and streamed one record per 100 ms.
        const auto flashCommands = sentStarting("flash \"");
        ASSERT_EQ(flashCommands.size(), images.size());
        const int64_t mask = sentStarting("flashmask")[0].atMs;
        EXPECT_EQ(sentStarting("flash 0")[0].atMs - mask, 5000);
        EXPECT_EQ(sentStarting("nuke")[0].atMs - mask, 10000);
        EXPECT_EQ(flashCommands[0].atMs - mask, 15000 + 1000 + 2000);
        std::vector<SentLine> records;
        std::copy_if(sent.begin(), sent.end(), std::back_inserter(records), [](const SentLine& l) {
            return l.text.size() > 1 && l.text[0] == 'S' &&
                   std::isdigit(static_cast<unsigned char>(l.text[1]));
        });
        EXPECT_EQ(records.size(), images.size() * static_cast<size_t>(packages.records + 2));
        for (size_t i = 0; i < records.size(); ++i) {
            const bool firstOfImage = i % (packages.records + 2) == 0;
            if (!firstOfImage) {
                EXPECT_EQ(records[i].atMs - records[i - 1].atMs, 100) << i;
            }
        }
        EXPECT_EQ(records[0].atMs - flashCommands[0].atMs, 3000 + 100);
    }
}

// What the service screen shows through a whole Helion upgrade, sampled
// every 100 ms: the time left for all images falls to 0 without rising,
// starting close to the truth; each step's percent never falls; the save
// and the restore count the cycler's folders and programs.
TEST_F(UpgradeTest, ProgressTellsTimeThroughAWholeUpgrade) {
    auto& c = cycler(sim::Model::Helion, {}, 30);
    size_t programs = 0;
    for (const auto& folder : c.folders()) programs += folder.programs.size();
    ASSERT_GT(programs, 1u);
    expectInfo(kFinished);
    expectInfo(kReady);
    expectRestoreQuestion(ui::Answer::Yes);
    t.dialogs.expect(kRestored);
    expectInfo(kCompleted);

    struct Sample {
        int64_t atMs;
        std::string step;
        int percent;
        int64_t done, total, runLeftMs;
    };
    std::vector<Sample> samples;
    bool running = true;
    std::function<void()> sample = [&] {
        const auto& p = sys().engine.progress;
        const int64_t now = t.loop.nowMs();
        if (p.active())
            samples.push_back({now, p.step(), p.percent(), p.done(), p.total(), p.runLeftMs(now)});
        if (running) t.loop.callAt(now + 100, sample);
    };
    t.loop.callAt(t.loop.nowMs(), sample);
    ASSERT_TRUE(runSequencer());
    running = false;

    std::vector<Sample> run;
    for (const auto& s : samples)
        if (s.runLeftMs >= 0) run.push_back(s);
    ASSERT_GT(run.size(), 100u);
    for (size_t i = 1; i < run.size(); ++i)
        EXPECT_LE(run[i].runLeftMs, run[i - 1].runLeftMs + 1000)
            << run[i].step << " at " << run[i].atMs;
    EXPECT_EQ(run.back().runLeftMs, 0);
    // The first estimate against the time the images really took.
    int64_t lastRecord = 0;
    for (const auto& l : sent)
        if (l.text.size() > 1 && l.text[0] == 'S' &&
            std::isdigit(static_cast<unsigned char>(l.text[1])))
            lastRecord = l.atMs;
    const int64_t truth = lastRecord - run.front().atMs;
    EXPECT_NEAR(run.front().runLeftMs, truth, truth / 20 + 2000);

    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].step == samples[i - 1].step && samples[i].total == samples[i - 1].total) {
            EXPECT_GE(samples[i].percent, samples[i - 1].percent) << samples[i].step;
        }
    }
    const auto lastOf = [&](const std::string& prefix) {
        Sample last{};
        for (const auto& s : samples)
            if (s.step.rfind(prefix, 0) == 0 && s.total > 0) last = s;
        return last;
    };
    const Sample listed = lastOf("Saving the protocols: listing");
    EXPECT_EQ(listed.total, static_cast<int64_t>(c.folders().size()));
    // The save's last count is not seen: the next step starts at once.
    EXPECT_EQ(lastOf("Saving the protocols: folder").total, static_cast<int64_t>(programs));
    const Sample restored = lastOf("Restoring the protocols: folder");
    EXPECT_EQ(restored.total, static_cast<int64_t>(programs));
    EXPECT_EQ(restored.done, restored.total);
    const Sample image = lastOf("Writing image 9 of 9");
    EXPECT_EQ(image.percent, 100);
    EXPECT_EQ(image.total, packages.records + 2);
    EXPECT_FALSE(sys().engine.progress.active());
}

TEST_F(UpgradeTest, AnErrorReplyWhileStreamingStopsTheRunForGood) {
    sim::SimOptions o;
    o.faults.errorAtRecord = 12;  // in the second image
    auto& c = cycler(sim::Model::Helion, o);
    expectInfo(kFinished);
    expectInfo(kReady);
    t.dialogs.expect(kPacketError);
    expectNotCompleted("writing the new firmware");
    sys().sequencer.StartSequencer();
    ASSERT_TRUE(t.loop.advanceUntil([&] { return t.dialogs.allAnswered(); }, 10 * 60 * 1000));
    t.loop.advance(100);
    EXPECT_FALSE(t.ports.isOpen(port()));
    expectStaysStopped();
    EXPECT_EQ(sentStarting("flash \"").size(), 2u);
    EXPECT_EQ(resets(), 0);
    EXPECT_EQ(c.firmware(), sim::Firmware::Partial);
}

TEST_F(UpgradeTest, ACyclerSilentWhileStreamingStopsTheRunForGood) {
    sim::SimOptions o;
    o.faults.silentAfterRecord = 10;
    // Images long enough for eight silent seconds within one stream.
    cycler(sim::Model::Helion, o, 150);
    expectInfo(kFinished);
    expectInfo(kReady);
    t.dialogs.expect(kNoResponse);
    expectNotCompleted("writing the new firmware");
    sys().sequencer.StartSequencer();
    ASSERT_TRUE(t.loop.advanceUntil([&] { return t.dialogs.allAnswered(); }, 10 * 60 * 1000));
    t.loop.advance(100);
    EXPECT_FALSE(t.ports.isOpen(port()));
    EXPECT_EQ(link().FlashInitState, 1);
    EXPECT_EQ(link().ImageIndex, 0);
    expectStaysStopped();
    EXPECT_TRUE(sentStarting("flashmask").size() == 1u);
}

// The cycler goes silent right after the first image's termination record
// (its "Complete" still goes out): the pause between images, the waits
// around the next flash command and the next stream all count, so the run
// stops about eight seconds after the cycler's last word.
TEST_F(UpgradeTest, ACyclerSilentBetweenImagesIsNoticedWithinEightSeconds) {
    for (const sim::Model model : {sim::Model::Helion, sim::Model::Quorva}) {
        SCOPED_TRACE(sim::toString(model));
        sent.clear();
        t.dialogs.clear();
        sim::SimOptions o;
        o.faults.silentAfterRecord = 5 + 2;  // header, five records, termination
        cycler(model, o, 5);
        expectInfo(kFinished);
        expectInfo(kReady);
        t.dialogs.expect(kNoResponse);
        expectNotCompleted("writing the new firmware");
        sys().sequencer.StartSequencer();
        int64_t noticedAt = -1;
        ASSERT_TRUE(t.loop.advanceUntil(
            [&] {
                for (const auto& box : t.dialogs.shown())
                    if (box.text == kNoResponse) noticedAt = t.loop.nowMs();
                return noticedAt >= 0;
            },
            10 * 60 * 1000));
        ASSERT_TRUE(t.dialogs.allAnswered());
        const auto flashCommands = sentStarting("flash \"");
        ASSERT_GE(flashCommands.size(), 2u);
        // The last record of the first image: just before the second flash command.
        int64_t lastWord = -1;
        for (const auto& s : sent)
            if (s.atMs < flashCommands[1].atMs && s.text.rfind("S", 0) == 0) lastWord = s.atMs;
        const int64_t silence = noticedAt - lastWord;
        // Noticed at the first look after 201 ticks' time: a watcher tick, or
        // the end of a blocking wait (3 s at most). Counting only while the
        // watcher ran, a Helion went on through every image unnoticed.
        EXPECT_GE(silence, 8040);
        EXPECT_LE(silence, 8040 + 3000);
        EXPECT_EQ(flashCommands.size(), 2u);
        expectStaysStopped();
    }
}

TEST_F(UpgradeTest, AMissingImageErasesNothing) {
    auto& c = cycler(sim::Model::Quorva);
    const auto protocols = c.folders();
    std::filesystem::remove(imagePath("nv-quorva", "QRVPORT.0"));
    expectInfo(kFinished);
    expectInfo(kReady);
    t.dialogs.expectPrefix(kCouldNotOpen);
    expectNotCompleted("writing the new firmware");
    sys().sequencer.StartSequencer();
    ASSERT_TRUE(t.loop.advanceUntil([&] { return t.dialogs.allAnswered(); }, 60000));
    expectStaysStopped();
    EXPECT_TRUE(sentStarting("flash").empty());
    EXPECT_TRUE(sentStarting("nuke").empty());
    EXPECT_EQ(c.firmware(), sim::Firmware::Factory);
    EXPECT_EQ(c.folders(), protocols);
    EXPECT_EQ(link().SequenceStep, 1);
}

TEST_F(UpgradeTest, AnImageThatVanishesDuringTheRunCancelsIt) {
    cycler(sim::Model::Helion);
    expectInfo(kFinished);
    expectInfo(kReady);
    sys().sequencer.StartSequencer();
    // Once the erase is out, the third image goes.
    ASSERT_TRUE(t.loop.advanceUntil([&] { return !sentStarting("nuke").empty(); }, 60000));
    std::filesystem::remove(imagePath("nv-helion", "AXREXEC.0"));
    t.dialogs.expectPrefix(kCouldNotOpen);
    expectNotCompleted("writing the new firmware");
    ASSERT_TRUE(t.loop.advanceUntil([&] { return t.dialogs.allAnswered(); }, 5 * 60 * 1000));
    expectStaysStopped();
    // Its flash command went out, none of its records did.
    const auto flashCommands = sentStarting("flash \"");
    ASSERT_EQ(flashCommands.size(), 3u);
    EXPECT_TRUE(sent.back().text == flashCommands.back().text);
}

TEST_F(UpgradeTest, AFailedSaveStopsTheSequencer) {
    sim::SimOptions o;
    o.faults.muteCommand = "PROGRAM?";
    o.faults.muteFrom = 3;
    auto& c = cycler(sim::Model::Helion, o);
    t.dialogs.expect(kNoResponse);
    expectNotCompleted("saving the protocols (the cycler has not been erased)", false);
    sys().sequencer.StartSequencer();
    ASSERT_TRUE(t.loop.advanceUntil([&] { return t.dialogs.allAnswered(); }, 60000));
    expectStaysStopped();
    EXPECT_EQ(link().SequenceStep, 0);
    // The first program twice, then three silent asks for the second.
    EXPECT_EQ(sentStarting("PROGRAM? ").size(), 2u + 3u);
    EXPECT_EQ(c.firmware(), sim::Firmware::Factory);
}

TEST_F(UpgradeTest, AnsweringNoCompletesWithoutRestoring) {
    auto& c = cycler(sim::Model::Helion);
    expectInfo(kFinished);
    expectInfo(kReady);
    expectRestoreQuestion(ui::Answer::No);
    expectInfo(kCompleted);
    ASSERT_TRUE(t.loop.advanceUntil(
        [&] {
            if (!sys().timers.Timer4.enabled() && link().SequenceStep == 0)
                sys().sequencer.StartSequencer();
            return t.dialogs.allAnswered();
        },
        10 * 60 * 1000));
    t.loop.advance(3000);
    EXPECT_EQ(link().SequenceStep, 3);
    EXPECT_FALSE(sys().timers.Timer4.enabled());
    EXPECT_TRUE(c.folders().empty());  // the erase took them and nothing came back
    EXPECT_EQ(resets(), 1);
}

TEST_F(UpgradeTest, TheDispatcherAloneEndsWithAResetAndTheStartScreen) {
    auto& c = cycler(sim::Model::Helion);
    sys().sequencer.Command13_Click();  // "PageStatus"
    ASSERT_TRUE(t.loop.advanceUntil([&] { return resets() > 0; }, 10 * 60 * 1000));
    t.loop.advance(5000);
    EXPECT_EQ(resets(), 1);
    EXPECT_EQ(sentStarting("Reset ")[0].text, "Reset " + c.serial());
    EXPECT_EQ(c.firmware(), sim::Firmware::Complete);
    EXPECT_EQ(link().ImageIndex, 0);
    EXPECT_EQ(link().SequenceStep, 2);  // the last image and the end step
    EXPECT_FALSE(sys().timers.Timer6.enabled());
    EXPECT_FALSE(sys().timers.Timer4.enabled());
}

}  // namespace
}  // namespace nvx::test

namespace nvx::test {
namespace {

// The hostile runs: none of them may end in "Upgrade has been completed..",
// and none erases a cycler whose protocols were not saved.
class HostileRunTest : public UpgradeTest {
protected:
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &m_limit);
        std::filesystem::permissions(t.dir.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
    // Runs the sequencer; `boxes` are the starts of every box it shows.
    void run(sim::CyclerSim& c, const std::vector<std::string>& boxes, bool erased) {
        const auto protocols = c.folders();
        for (const auto& box : boxes) t.dialogs.expectPrefix(box);
        sys().sequencer.StartSequencer();
        t.loop.advanceUntil([&] { return t.dialogs.allAnswered(); }, 10 * 60 * 1000);
        TearDown();
        ASSERT_TRUE(t.dialogs.allAnswered());
        expectStaysStopped();
        EXPECT_EQ(c.firmware() != sim::Firmware::Factory, erased);
        if (!erased) {
            EXPECT_EQ(c.folders(), protocols);
        }
    }
    void fullDisk() {
        signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_limit;
        small.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    const std::string notCompleted = kNotCompleted;

private:
    rlimit m_limit = [] {
        rlimit l{};
        getrlimit(RLIMIT_FSIZE, &l);
        return l;
    }();
};

TEST_F(HostileRunTest, TheLineCutMidRun) {
    auto& c = cycler(sim::Model::Helion);
    // The erase, then the first image: after that the device is gone.
    int changes = 0;
    c.setOnStateChanged([this, &changes] {
        if (++changes == 2) t.ports.failOpen(port(), -3);
    });
    run(c,
        {kFinished, kReady, "Failure to Initialize Serial Port! Return code:-3",
         notCompleted +
             "writing the new firmware failed.\r\n\r\nThe cycler's protocols are saved in"},
        true);
    EXPECT_EQ(sentStarting("flash \"").size(), 1u);
}

TEST_F(HostileRunTest, ADroppedByteInTheFolderCount) {
    // Every answer to the folder list loses its first byte: however often it
    // is asked, it never reads as "no folders".
    auto& c = cycler(sim::Model::Helion);
    c.setOutput([this, &c](const std::string& bytes) {
        t.ports.deliver(port(), c.lines().back() == "FOLDERS?" ? bytes.substr(1) : bytes);
    });
    run(c,
        {"The cycler's answer could not be read; no protocols were saved.\r\n\r\nFOLDERS? (asked "
         "10 times",
         notCompleted + "saving the protocols"},
        false);
}

TEST_F(HostileRunTest, AFullDisk) {
    auto& c = cycler(sim::Model::Helion);
    fullDisk();
    run(c, {"File open error: SavePrograms()\r\n\r\n", notCompleted + "saving the protocols"},
        false);
}

TEST_F(HostileRunTest, AReadOnlyBackupFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    auto& c = cycler(sim::Model::Helion);
    std::filesystem::permissions(t.dir.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    run(c, {"File open error: SavePrograms()\r\n\r\n", notCompleted + "saving the protocols"},
        false);
}

}  // namespace
}  // namespace nvx::test
