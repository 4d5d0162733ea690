// The program against cyclers that make the choices their documents leave
// open differently from our own simulator's defaults: other spellings of
// the identification, other line ends, unended last replies, blank lines,
// slow answers, other bit rates and other split points (sim/Variation.h).
//
// Each run takes a handful of variations from one seed: NVX_VARY_SEED when
// set, otherwise the day's date, so each day tries other ones. A failing
// case names the seed and the variation; NVX_VARY_SEED=<seed> repeats it.
//
// On virtual time: the in-program upgrade from the service screen, the
// updater (a normal update, a cycler found in its boot loader, Flash again
// after a failed run) and the service screen's terminal. In real time, the
// service screen once against nvx-cycler-sim --vary at a high rate.
#include "sim/Variation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/MemoryPort.h"
#include "platform/VirtualEventLoop.h"
#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "sim/Packages.h"
#include "sim/SRecord.h"
#include "support/DeviceSystem.h"
#include "support/Fakes.h"
#include "support/ScriptedDialogs.h"
#include "support/SimProcess.h"
#include "support/TestSystem.h"
#include "support/UpdaterRig.h"
#include "updater/Updater.h"

namespace nvx::test {
namespace {

constexpr int kHandful = 4;

// The run's seed: NVX_VARY_SEED, or the days since 1970.
uint64_t runSeed() {
    if (const char* s = std::getenv("NVX_VARY_SEED"); s && *s) return std::strtoull(s, nullptr, 10);
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<hours>(system_clock::now().time_since_epoch()).count() / 24);
}

// Case `index` of this run's handful; Helion and Quorva take turns.
struct Case {
    uint64_t runSeed;
    sim::SimOptions options;
    sim::Variation variation;
    bool seeded = false;  // false: a case of its own, not from the run's seed
    std::string trace() const {
        return (seeded ? "NVX_VARY_SEED=" + std::to_string(runSeed) + ", " : "") +
               sim::toString(options.model) + ", " + variation.describe();
    }
};
Case caseOf(int index, sim::Model model) {
    Case c;
    c.runSeed = runSeed();
    c.seeded = true;
    c.options.model = model;
    c.variation = sim::vary(c.runSeed * kHandful + static_cast<uint64_t>(index), c.options);
    c.variation.applyTo(c.options);
    return c;
}

// The roads through the program that the cases take.
enum class Road {
    StatusCheck,    // the service screen's terminal and status check
    ServiceScreen,  // the in-program upgrade
    Updater,
    UpdaterWithoutSave,  // a cycler in its boot loader
};

// What the program still gets wrong with a variation on a road: the reason,
// or "" when it must pass. These are faults in the program, not in the
// cycler: each entry goes once the program is mended.
// None is known today.
std::string knownFault(const sim::Variation& /*v*/, Road /*road*/) { return {}; }

// Protocols by name and definition, to compare and show.
std::string listed(const std::vector<sim::Folder>& folders) {
    std::string out;
    for (const auto& f : folders) {
        out += "folder \"" + f.name + "\":";
        for (const auto& p : f.programs) out += " \"" + p.name + "\" \"" + p.definition + "\"";
        out += "\n";
    }
    return out;
}

// The reason to skip a case that is expected to fail, or "" to run it.
// NVX_VARY_ALL=1 runs every case, to see which are mended.
std::string expectedToFail(const sim::Variation& v, Road road) {
    const char* all = std::getenv("NVX_VARY_ALL");
    if (all && std::string(all) == "1") return {};
    const std::string why = knownFault(v, road);
    return why.empty() ? why : "expected to fail until fixed: " + why;
}

std::string imageFolder(sim::Model m) {
    return m == sim::Model::Helion ? "nv-helion" : "nv-quorva";
}

// The cycler holds every image of its model and the protocols it began with.
void expectFlashedAndRestored(const sim::CyclerSim& c, const std::string& packageRoot,
                              const std::vector<sim::Folder>& protocols) {
    EXPECT_EQ(c.firmware(), sim::Firmware::Complete);
    EXPECT_FALSE(c.bootMode());
    for (const auto& image : sim::imageSequence(c.model())) {
        const auto* section = c.section(image.section);
        ASSERT_NE(section, nullptr) << image.section;
        const auto flash = sim::flashOfImage(readFile(packageRoot + "/dload/nvupgrade/" +
                                                      imageFolder(c.model()) + "/" + image.file));
        ASSERT_TRUE(flash.has_value());
        EXPECT_EQ(section->memory.digest(), flash->digest()) << image.section;
    }
    EXPECT_EQ(listed(c.folders()), listed(protocols));
    EXPECT_EQ(c.errorReplies(), 0);
}

class VariedCycler : public ::testing::TestWithParam<int> {
protected:
    // Skips the case (saying why) while the program still fails with it.
    void skipKnownFault(Road road) {
        if (const std::string why = expectedToFail(c.variation, road); !why.empty())
            GTEST_SKIP() << why << " (" << c.trace() << ")";
    }
    Case c;
};

// The in-program upgrade from the service screen: the status check
// identifies the cycler, then the sequencer saves, flashes, resets and
// restores.
class VariedUpgrade : public VariedCycler {};

TEST_P(VariedUpgrade, TheServiceScreenIdentifiesAndUpgradesTheCycler) {
    c = caseOf(GetParam(), GetParam() % 2 ? sim::Model::Quorva : sim::Model::Helion);
    SCOPED_TRACE(c.trace());
    skipKnownFault(Road::ServiceScreen);
    if (IsSkipped()) return;
    TestSystem t;
    auto& sys = *t.sys;
    const std::string packageRoot = t.driveC() + "/Program Files/Norvane/NVX";
    sim::PackageOptions packages;
    packages.records = 3;
    sim::writePackages(packageRoot, packages);
    std::filesystem::create_directories(t.dir.file("protocols"));
    sys.backup.setBaseFolder(t.dir.file("protocols"));
    sim::CyclerSim cycler(c.options, sim::virtualClock(t.loop));
    sim::attachToMemoryPort(cycler, t.ports, sys.settings.Port, t.loop, 0, c.variation.pacing);
    const auto protocols = cycler.folders();
    const bool helion = c.options.model == sim::Model::Helion;
    sys.startScreen.chooseModel(helion, !helion);

    sys.connection.Command1_Click();
    t.dialogs.expectPrefix("Cycler information is : ");
    sys.cycler.CyclerStatus();
    ASSERT_TRUE(t.dialogs.allAnswered()) << t.dialogs.texts().back();
    EXPECT_FALSE(sys.link.BootMode);
    EXPECT_EQ(sim::serialOf(sys.link.Identification), cycler.serial());

    t.dialogs.expect("Finished saving protocols..");
    t.dialogs.expect("You are Ready to Upgrade Flash!!!");
    t.dialogs.expect("Do you want to Restore your Protocols?", ui::Answer::Yes);
    t.dialogs.expect("Programs have been restored!!");
    t.dialogs.expect("Upgrade has been completed..");
    sys.sequencer.Command15_Click();
    ASSERT_TRUE(t.loop.advanceUntil([&] { return sys.link.SequenceStep >= 5; }, 30 * 60 * 1000))
        << "step " << sys.link.SequenceStep << ", image " << sys.link.ImageIndex;
    EXPECT_TRUE(t.dialogs.allAnswered()) << t.dialogs.texts().back();
    EXPECT_EQ(sys.link.PacketErrors, 0);
    t.loop.advance(5000);
    expectFlashedAndRestored(cycler, packageRoot, protocols);
}

// The service screen's terminal: a typed "*IDN?" shows the identification,
// and no piece of it is taken for a packet error.
TEST_P(VariedUpgrade, TheTerminalShowsTheIdentification) {
    c = caseOf(GetParam(), sim::Model::Helion);
    SCOPED_TRACE(c.trace());
    TestSystem t;
    auto& sys = *t.sys;
    sim::CyclerSim cycler(c.options, sim::virtualClock(t.loop));
    sim::attachToMemoryPort(cycler, t.ports, sys.settings.Port, t.loop, 0, c.variation.pacing);
    sys.connection.Command1_Click();
    ASSERT_TRUE(t.serial.isOpen(sys.settings.Port));
    for (char k : std::string("*IDN?")) sys.channel.Exchange_KeyPress(k);
    sys.channel.Exchange_KeyPress(13);
    sys.channel.Command19_Click();
    t.loop.advance(3000);
    EXPECT_NE(sys.form1.Exchange1.text.find(c.variation.identification), std::string::npos)
        << sys.form1.Exchange1.text;
    EXPECT_EQ(sys.link.PacketErrors, 0);
    EXPECT_TRUE(t.serial.isOpen(sys.settings.Port));
}

INSTANTIATE_TEST_SUITE_P(Handful, VariedUpgrade, ::testing::Range(0, kHandful));

// The updater on virtual time.
class VariedUpdater : public VariedCycler, public UpdaterRig {
protected:
    VariedUpdater() {
        packages.records = 3;
        sim::writePackages(programFolder(), packages);
    }

    sim::CyclerSim& cycler() {
        m_sim = std::make_unique<sim::CyclerSim>(c.options, sim::virtualClock(loop));
        sim::attachToMemoryPort(*m_sim, ports, 1, loop, 0, c.variation.pacing);
        return *m_sim;
    }
    updater::Updater& makeUpdater(updater::Options o = {}) {
        o.model =
            c.options.model == sim::Model::Helion ? updater::Model::Helion : updater::Model::Quorva;
        o.port = 1;
        up = std::make_unique<updater::Updater>(services(), dialogs, o);
        return *up;
    }
    bool runToEnd() {
        return loop.advanceUntil([this] { return up->finished(); }, 30 * 60 * 1000, 50);
    }

    // A whole update of the case's cycler.
    void updates() {
        auto& sim = cycler();
        const auto protocols = sim.folders();
        auto& u = makeUpdater();
        ASSERT_TRUE(u.prepare()) << u.outcome();
        EXPECT_EQ(u.plan().serial, sim.serial());
        EXPECT_FALSE(u.plan().bootMode);
        u.start();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(u.phase(), updater::Phase::Completed) << u.outcome();
        expectFlashedAndRestored(sim, programFolder(), protocols);
        up.reset();
    }
    // An update that fails after the erase, then Flash again in a new
    // updater: the firmware is written and the protocols of the failed run
    // come back.
    void failsThenFlashAgain() {
        sim::SimOptions failing = c.options;
        failing.faults.silentAfterRecord = 8;
        m_sim = std::make_unique<sim::CyclerSim>(failing, sim::virtualClock(loop));
        sim::attachToMemoryPort(*m_sim, ports, 1, loop, 0, c.variation.pacing);
        auto& sim = *m_sim;
        const auto protocols = sim.folders();
        auto& first = makeUpdater();
        ASSERT_TRUE(first.prepare()) << first.outcome();
        first.start();
        ASSERT_TRUE(runToEnd());
        ASSERT_EQ(first.phase(), updater::Phase::Failed) << first.outcome();
        up.reset();
        sim.clearFaults();
        sim.powerCycle();
        ASSERT_TRUE(sim.bootMode());

        auto& again = makeUpdater();
        ASSERT_TRUE(again.prepare()) << again.outcome();
        EXPECT_TRUE(again.plan().bootMode);
        EXPECT_EQ(again.plan().serial, sim.serial());
        again.start();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(again.phase(), updater::Phase::Completed) << again.outcome();
        expectFlashedAndRestored(sim, programFolder(), protocols);
    }

    sim::PackageOptions packages;
    std::unique_ptr<sim::CyclerSim> m_sim;
    std::unique_ptr<updater::Updater> up;
};

TEST_P(VariedUpdater, AnUpdateWritesEveryImageAndPutsTheProtocolsBack) {
    c = caseOf(GetParam(), GetParam() % 2 ? sim::Model::Helion : sim::Model::Quorva);
    SCOPED_TRACE(c.trace());
    skipKnownFault(Road::Updater);
    if (IsSkipped()) return;
    updates();
}

TEST_P(VariedUpdater, ACyclerInItsBootLoaderIsFlashed) {
    c = caseOf(GetParam(), sim::Model::Helion);
    c.options.bootMode = true;
    SCOPED_TRACE(c.trace());
    skipKnownFault(Road::UpdaterWithoutSave);
    if (IsSkipped()) return;
    auto& sim = cycler();
    sim.setFolders({});
    updater::Options o;
    o.serial = sim.serial();
    auto& u = makeUpdater(o);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    EXPECT_TRUE(u.plan().bootMode);
    u.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(u.phase(), updater::Phase::Completed) << u.outcome();
    expectFlashedAndRestored(sim, programFolder(), {});
}

TEST_P(VariedUpdater, FlashAgainAfterAFailedRunBringsBackTheProtocols) {
    c = caseOf(GetParam(), sim::Model::Helion);
    SCOPED_TRACE(c.trace());
    skipKnownFault(Road::Updater);
    if (IsSkipped()) return;
    failsThenFlashAgain();
}

INSTANTIATE_TEST_SUITE_P(Handful, VariedUpdater, ::testing::Range(0, kHandful));

// A cycler that spells its maker out and gives its model digit only where
// the documents promise it, on a slow line with its replies in pieces: an
// update, then a run that fails after the erase and Flash again.
class SpelledOutCycler : public VariedUpdater {};

TEST_P(SpelledOutCycler, IsUpdatedAndAfterAFailedRunFlashedAgain) {
    c.options.serial = "H20001";
    c.options.firmwareVersion = "1.07";
    c.variation.form = "maker spelled out, product code alone";
    c.variation.identification = "NORVANE INC,AXR-605,H20001,1.07";
    c.variation.pacing = {GetParam(), 1, 4, 7};
    c.variation.applyTo(c.options);
    SCOPED_TRACE(c.trace());
    skipKnownFault(Road::Updater);
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(updates());
    failsThenFlashAgain();
}

INSTANTIATE_TEST_SUITE_P(Line, SpelledOutCycler, ::testing::Values(2400, 9600));

// The simulator program with --vary on a pseudo-terminal, in real time at
// 115200 bit/s both ways: the service screen's terminal shows the varied
// identification and the status check reads its serial number.
TEST(VariedCyclerProgram, TheServiceScreenTalksToItOverAPseudoTerminal) {
    const uint64_t seed = runSeed() * kHandful;
    sim::Variation v = sim::vary(seed, {});
    v.pacing.baud = 115200;
    const std::string trace = "NVX_VARY_SEED=" + std::to_string(runSeed()) + ", " + v.describe();
    SCOPED_TRACE(trace);
    if (const std::string why = expectedToFail(v, Road::StatusCheck); !why.empty())
        GTEST_SKIP() << why << " (" << trace << ")";
    SimProcess cycler({"--model", "helion", "--vary", std::to_string(seed), "--baud", "115200"});
    ASSERT_FALSE(cycler.device().empty()) << "nvx-cycler-sim printed no device within 10 s";
    DeviceSystem device(cycler.device());
    auto& sys = *device.sys;
    sys.connection.Command1_Click();
    ASSERT_TRUE(device.serial.isOpen(2));
    for (char k : std::string("*IDN?")) sys.channel.Exchange_KeyPress(k);
    sys.channel.Exchange_KeyPress(13);
    sys.channel.Command19_Click();
    EXPECT_TRUE(device.loop.runUntil(
        [&] { return sys.form1.Exchange1.text.find(v.identification) != std::string::npos; }, 5000))
        << sys.form1.Exchange1.text;

    sys.startScreen.chooseModel(true, false);
    device.dialogs.expectPrefix("Cycler information is : ");
    sys.cycler.CyclerStatus();
    EXPECT_TRUE(device.dialogs.allAnswered());
    EXPECT_EQ(sim::serialOf(sys.link.Identification), "H10042");
    EXPECT_FALSE(sys.link.BootMode);
    EXPECT_EQ(sys.link.PacketErrors, 0);
}

}  // namespace
}  // namespace nvx::test
