// The updater against the simulated cycler on the virtual clock: whole
// updates, the faults a run must survive without reporting success, and a
// noisy line over many seeds.
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "flash/Flasher.h"
#include "platform/HostPath.h"
#include "platform/MemoryPort.h"
#include "platform/VirtualEventLoop.h"
#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "sim/Packages.h"
#include "sim/SRecord.h"
#include "support/CyclerVariant.h"
#include "support/Fakes.h"
#include "support/IdentificationForms.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSystem.h"
#include "support/UpdaterRig.h"
#include "updater/Backups.h"
#include "updater/CommandLine.h"
#include "updater/History.h"

namespace nvx::test {
namespace {

using updater::Phase;

class UpdaterTest : public ::testing::Test, public UpdaterRig {
public:
    sim::CyclerSim& cycler(sim::Model model, sim::SimOptions o = {}, int records = 5) {
        o.model = model;
        // A new cycler: the note that a run left the last one unfinished
        // is not about it.
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator
                 it(dir.file("drive_c/Program Files/Norvane/NVX/backup"), ec),
             end;
             !ec && it != end; it.increment(ec))
            if (it->path().filename() == "unfinished.json") std::filesystem::remove(it->path(), ec);
        m_sim = std::make_unique<sim::CyclerSim>(o, sim::virtualClock(loop));
        sim::attachToMemoryPort(*m_sim, ports, 1, loop);
        packages.records = records;
        sim::writePackages(dir.file("drive_c/Program Files/Norvane/NVX"), packages);
        return *m_sim;
    }

    updater::Updater& makeUpdater(updater::Model model, updater::Options o = {}) {
        o.model = model;
        o.port = 1;
        lastProgress = 0;
        reachedFull = 0;
        up = std::make_unique<updater::Updater>(services(), dialogs, o);
        up->onChange = [this] {
            EXPECT_GE(up->progress(), lastProgress) << "progress went back";
            lastProgress = up->progress();
            if (up->progress() >= 1.0) ++reachedFull;
        };
        return *up;
    }

    bool runToEnd(int64_t limitMs = 30 * 60 * 1000) {
        return loop.advanceUntil([this] { return up->finished(); }, limitMs, 50);
    }

    std::string imageFile(const char* folder, const std::string& file) {
        return readFile(dir.file(std::string("drive_c/Program Files/Norvane/NVX/dload/nvupgrade/") +
                                 folder + "/" + file));
    }

    void expectFlashEqualsImages(sim::CyclerSim& c, sim::Model model, const char* folder) {
        EXPECT_EQ(c.firmware(), sim::Firmware::Complete);
        for (const auto& image : sim::imageSequence(model)) {
            const auto* section = c.section(image.section);
            ASSERT_NE(section, nullptr) << image.section;
            const auto flash = sim::flashOfImage(imageFile(folder, image.file));
            ASSERT_TRUE(flash.has_value());
            EXPECT_EQ(section->memory.digest(), flash->digest()) << image.section;
        }
    }

    sim::PackageOptions packages;
    std::unique_ptr<sim::CyclerSim> m_sim;
    std::unique_ptr<updater::Updater> up;
    double lastProgress = 0;
    int reachedFull = 0;
};

struct WholeRun {
    sim::Model simModel;
    updater::Model model;
    const char* folder;
};

TEST_F(UpdaterTest, AWholeUpdateWritesEveryImageAndPutsTheProtocolsBack) {
    for (const WholeRun run : {WholeRun{sim::Model::Helion, updater::Model::Helion, "nv-helion"},
                               WholeRun{sim::Model::Quorva, updater::Model::Quorva, "nv-quorva"}}) {
        SCOPED_TRACE(sim::toString(run.simModel));
        lastProgress = 0;
        reachedFull = 0;
        auto& c = cycler(run.simModel);
        const auto protocols = c.folders();
        ASSERT_FALSE(protocols.empty());
        auto& u = makeUpdater(run.model);
        ASSERT_TRUE(u.prepare()) << u.outcome();
        EXPECT_EQ(u.phase(), Phase::Ready);
        EXPECT_EQ(u.plan().serial, c.serial());
        EXPECT_EQ(u.plan().firmware, "3.05");
        EXPECT_EQ(u.plan().packageVersion, run.model == updater::Model::Helion ? "3.10" : "2.04");
        EXPECT_FALSE(u.plan().bootMode);
        // Nothing is erased before Start.
        loop.advance(60000);
        EXPECT_EQ(c.firmware(), sim::Firmware::Factory);

        u.start();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(u.phase(), Phase::Completed) << u.outcome();
        EXPECT_EQ(u.outcome().rfind("Update complete.", 0), 0u) << u.outcome();
        // The cycler runs, and reports, the version of the package.
        const std::string version = u.plan().packageVersion;
        EXPECT_NE(u.outcome().find("Firmware 3.05 -> " + version + "."), std::string::npos)
            << u.outcome();
        EXPECT_EQ(c.runningVersion(), version);
        expectFlashEqualsImages(c, run.simModel, run.folder);
        EXPECT_EQ(c.folders(), protocols);
        EXPECT_FALSE(c.bootMode());
        EXPECT_EQ(c.errorReplies(), 0);
        EXPECT_EQ(reachedFull, 1);
        EXPECT_DOUBLE_EQ(u.progress(), 1.0);
        EXPECT_TRUE(std::filesystem::exists(u.backupFolder()));
        up.reset();
    }
}

// The estimate before Start follows the protocols the cycler lists: each
// reading, the restore and the read-back are timed by the count of folders
// and programs, so the whole run lands within 5% of it whatever it holds.
TEST_F(UpdaterTest, TheEstimateBeforeStartIsTimedByTheProtocolsListed) {
    std::vector<sim::Folder> many;
    for (int f = 0; f < 8; ++f) {
        many.push_back({"F" + std::to_string(f), {}});
        for (int p = 0; p < 6; ++p)
            many.back().programs.push_back(
                {"P" + std::to_string(f) + "_" + std::to_string(p), "STEP 95.0,0:30;HOLD 4.0;"});
    }
    struct Case {
        const char* name;
        std::optional<std::vector<sim::Folder>> folders;  // none: the sample set
        int records;
    };
    for (const Case& k : {Case{"sample set", std::nullopt, 20},
                          Case{"no protocols", std::vector<sim::Folder>{}, 20},
                          Case{"48 programs in 8 folders", many, 5}}) {
        SCOPED_TRACE(k.name);
        // Another cycler each time (the sets saved from the last are not its).
        std::filesystem::remove_all(dir.file("drive_c/Program Files/Norvane/NVX/backup"));
        auto& c = cycler(sim::Model::Helion, {}, k.records);
        if (k.folders) c.setFolders(*k.folders);
        int programs = 0;
        for (const auto& f : c.folders()) programs += static_cast<int>(f.programs.size());
        auto& u = makeUpdater(updater::Model::Helion);
        ASSERT_TRUE(u.prepare()) << u.outcome();
        EXPECT_EQ(u.plan().protocolFolders, static_cast<int>(c.folders().size()));
        EXPECT_EQ(u.plan().protocolPrograms, programs);
        const int64_t started = loop.nowMs();
        u.start();
        ASSERT_TRUE(runToEnd());
        ASSERT_EQ(u.phase(), Phase::Completed) << u.outcome();
        const int64_t took = loop.nowMs() - started;
        EXPECT_NEAR(static_cast<double>(u.plan().expectedMs), static_cast<double>(took),
                    0.05 * static_cast<double>(took))
            << "flash part " << u.plan().flashMs;
        up.reset();
    }
}

// Faults before anything is erased: the cycler keeps its firmware and its
// protocols.
TEST_F(UpdaterTest, FaultsBeforeTheEraseChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(sim::SimOptions&)> fault;
        sim::Model simModel;
        std::function<void(UpdaterTest&)> damage;
        bool prepares;
        const char* cause;
    };
    const Case cases[] = {
        {"other model", [](sim::SimOptions&) {}, sim::Model::Quorva, nullptr, false,
         "is a Quorva (AXR-628)"},
        {"a Bivex", [](sim::SimOptions& o) { o.receiveMode = false; }, sim::Model::Bivex, nullptr,
         false, "is a Bivex"},
        {"silent", [](sim::SimOptions& o) { o.faults.silent = true; }, sim::Model::Helion, nullptr,
         false, "did not answer"},
        {"missing image", [](sim::SimOptions&) {}, sim::Model::Helion,
         [](UpdaterTest& t) {
             std::filesystem::remove(t.dir.file(
                 "drive_c/Program Files/Norvane/NVX/dload/nvupgrade/nv-helion/AXREXEC.0"));
         },
         false, "AXREXEC.0"},
        // The engine's notice of the failed open is recognised as such:
        // its words (the return code) follow in the outcome.
        {"port does not open", [](sim::SimOptions&) {}, sim::Model::Helion,
         [](UpdaterTest& t) { t.ports.failOpen(1, -2); }, false,
         "The port COM1 could not be opened. Failure to Initialize Serial Port! Return code:-2"},
        {"failed save",
         [](sim::SimOptions& o) {
             o.faults.muteCommand = "PROGRAM?";
             o.faults.muteFrom = 2;
         },
         sim::Model::Helion, nullptr, true, "could not be saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions o;
        c.fault(o);
        auto& sim = cycler(c.simModel, o);
        if (c.damage) c.damage(*this);
        const auto before = sim.folders();
        auto& u = makeUpdater(updater::Model::Helion);
        if (!c.prepares) {
            EXPECT_FALSE(u.prepare());
            EXPECT_NE(u.outcome().find(c.cause), std::string::npos) << u.outcome();
        } else {
            ASSERT_TRUE(u.prepare()) << u.outcome();
            u.start();
            ASSERT_TRUE(runToEnd());
            EXPECT_EQ(u.phase(), Phase::Failed);
            EXPECT_NE(u.outcome().find(c.cause), std::string::npos) << u.outcome();
            EXPECT_NE(u.outcome().find("has not been changed"), std::string::npos) << u.outcome();
            EXPECT_FALSE(u.flashAgainOffered());
        }
        EXPECT_EQ(sim.firmware(), sim::Firmware::Factory);
        EXPECT_EQ(sim.folders(), before);
        up.reset();
        ports.clearFailOpen(1);
    }
}

// A standard account that may not write where the backups go: nothing is
// changed, and the message names that folder and the ways out.
TEST_F(UpdaterTest, ABackupFolderThatCannotBeMadeNamesTheFolderAndTheWayOut) {
    auto& sim = cycler(sim::Model::Helion, {});
    writeFile(dir.file("drive_c/Program Files/Norvane/NVX/backup"), "not a folder");
    const auto before = sim.folders();
    auto& u = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    u.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(u.phase(), Phase::Failed);
    for (const char* part : {"could not be made", "has not been changed",
                             "backup: this user account must be allowed to write there",
                             "Data in the [Folders] section of nvx.ini"})
        EXPECT_NE(u.outcome().find(part), std::string::npos) << part << "\n" << u.outcome();
    EXPECT_EQ(sim.firmware(), sim::Firmware::Factory);
    EXPECT_EQ(sim.folders(), before);
}

// Faults after the erase: never "Update complete"; the user is told the
// cycler sits in its boot loader and is offered "Flash again", which
// completes the update once the line is good again.
TEST_F(UpdaterTest, FaultsAfterTheEraseOfferFlashAgain) {
    struct Case {
        const char* name;
        std::function<void(sim::SimOptions&)> fault;
        const char* cause;
    };
    const Case cases[] = {
        {"error reply mid-image", [](sim::SimOptions& o) { o.faults.errorAtRecord = 12; },
         "packet error"},
        {"silent mid-image", [](sim::SimOptions& o) { o.faults.silentAfterRecord = 10; },
         "did not confirm section"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions o;
        c.fault(o);
        auto& sim = cycler(sim::Model::Helion, o);
        const auto protocols = sim.folders();
        auto& u = makeUpdater(updater::Model::Helion);
        ASSERT_TRUE(u.prepare()) << u.outcome();
        u.start();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(u.phase(), Phase::Failed);
        EXPECT_NE(u.outcome().find(c.cause), std::string::npos) << u.outcome();
        EXPECT_NE(u.outcome().find("boot loader"), std::string::npos) << u.outcome();
        EXPECT_NE(u.outcome().find(u.backupFolder()), std::string::npos) << u.outcome();
        ASSERT_TRUE(u.flashAgainOffered());
        EXPECT_NE(sim.firmware(), sim::Firmware::Complete);
        // A section is logged as confirmed only once the cycler has completed it.
        int confirmedLines = 0;
        for (const auto& line : u.log()) {
            if (line.rfind("Section ", 0) != 0 ||
                line.find(" confirmed by the cycler.") == std::string::npos)
                continue;
            ++confirmedLines;
            const std::string name = line.substr(8, line.find(' ', 8) - 8);
            ASSERT_NE(sim.section(name), nullptr) << line;
            EXPECT_TRUE(sim.section(name)->complete) << line;
        }
        EXPECT_LT(confirmedLines, static_cast<int>(sim::imageSequence(sim::Model::Helion).size()));

        // The line is good again: "Flash again" finishes the job and brings
        // the protocols back.
        sim.clearFaults();
        lastProgress = 0;
        reachedFull = 0;
        u.flashAgain();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(u.phase(), Phase::Completed) << u.outcome();
        expectFlashEqualsImages(sim, sim::Model::Helion, "nv-helion");
        EXPECT_EQ(sim.folders(), protocols);
        EXPECT_EQ(reachedFull, 1);
        up.reset();
    }
}

// After the reset: a damaged identification is asked again before anything
// is concluded, and when something cannot be checked after a confirmed
// flash the outcome says what is known (never "not changed", never "boot
// loader" for a cycler that answered as running).
TEST_F(UpdaterTest, AfterAConfirmedFlashNoiseIsAskedAgainAndFailuresSayWhatIsKnown) {
    // What the cycler says after it has been reset, changed by `damage`.
    using Damage =
        std::function<std::string(const std::string& reply, int identificationsAfterReset)>;
    struct Case {
        const char* name;
        Damage damage;
        bool completes;
        std::vector<std::string> said;  // in the outcome (or the log, for a completed run)
    };
    const auto lostModelByte = [](std::string r) {
        return r.erase(12, 1);
    };  // "NORVANE,AXR-05/M0,..."
    const Case cases[] = {
        {"one damaged identification",
         [&](const std::string& r, int n) { return n == 1 ? lostModelByte(r) : r; },
         true,
         {"could not be read (a noisy line?); asking again"}},
        {"every identification damaged",
         // A different byte lost each time.
         [](std::string r, int n) { return n ? r.erase(static_cast<size_t>(8 + n), 1) : r; },
         false,
         {"identification could not be read alike twice",
          "The new firmware was written and every section confirmed by the cycler; whether the "
          "cycler runs it "
          "could not be checked.",
          "The protocols have not been restored."}},
        {"the read-back unreadable",
         [](const std::string& r, int n) { return n ? r : std::string("?\r\n"); },
         false,
         {"could not be read back",
          "The new firmware was written and every section confirmed by the cycler, and the cycler "
          "runs it "
          "(firmware 3.10).",
          "The protocols were sent back to it, but the restore could not be confirmed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = cycler(sim::Model::Helion);
        const auto protocols = sim.folders();
        sim.setOutput([this, &sim, &c](const std::string& bytes) {
            const auto& lines = sim.lines();
            const auto reset = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("Reset ", 0) == 0;
            });
            if (reset == lines.end()) return ports.deliver(1, bytes);
            const int idn = static_cast<int>(std::count(reset, lines.end(), std::string("*IDN?")));
            const bool identification = bytes.rfind("NORVANE,", 0) == 0;
            ports.deliver(1, c.damage(bytes, identification ? idn : 0));
        });
        auto& u = makeUpdater(updater::Model::Helion);
        ASSERT_TRUE(u.prepare()) << u.outcome();
        u.start();
        ASSERT_TRUE(runToEnd());
        expectFlashEqualsImages(sim, sim::Model::Helion, "nv-helion");
        std::string all;
        for (const auto& line : u.log()) all += line + "\n";
        for (const auto& text : c.said)
            EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
        if (c.completes) {
            EXPECT_EQ(u.phase(), Phase::Completed) << u.outcome();
            EXPECT_EQ(sim.folders(), protocols);
        } else {
            EXPECT_EQ(u.phase(), Phase::Failed);
            EXPECT_EQ(u.outcome().find("has not been changed"), std::string::npos) << u.outcome();
            EXPECT_EQ(u.outcome().find("boot loader"), std::string::npos) << u.outcome();
            EXPECT_NE(u.outcome().find(u.backupFolder()), std::string::npos) << u.outcome();
            EXPECT_FALSE(u.flashAgainOffered());
        }
        up.reset();
    }
}

// The updater reads each form of identification as the scan and the
// service screen do: the model by its digit, the serial number third.
TEST_F(UpdaterTest, EachIdentificationFormIsReadByTheRule) {
    for (const auto& form : identificationForms()) {
        SCOPED_TRACE(form.name);
        const bool quorva = form.model == link::Model::Quorva;
        sim::SimOptions o;
        o.serial = form.serial;
        auto& sim = cycler(quorva ? sim::Model::Quorva : sim::Model::Helion, o);
        attachVariant(sim, {form.line}, ports, 1, loop);
        auto& u = makeUpdater(quorva ? updater::Model::Quorva : updater::Model::Helion);
        const bool updatable = form.readable && form.model != link::Model::Bivex;
        ASSERT_EQ(u.prepare(), updatable) << u.outcome();
        if (updatable) {
            EXPECT_EQ(u.plan().serial, form.serial);
            EXPECT_FALSE(u.plan().bootMode);
        } else {
            EXPECT_NE(u.outcome().find("Nothing has been changed"), std::string::npos)
                << u.outcome();
        }
        EXPECT_EQ(sim.firmware(), sim::Firmware::Factory);
        up.reset();
    }
}

// A cycler written from its documents alone, on a slow line that hands its
// replies over in pieces of 1 to 4 bytes: a section's "Complete" that the
// reply watcher had begun to take in when the section's stream ended is
// still its confirmation. A failed run is then flashed again to the end.
TEST_F(UpdaterTest, RepliesSplitAnywhereOnASlowLineAreNeverLost) {
    struct Case {
        int baud;
        uint64_t seed;
        bool failFirst;  // an error reply in the first run, then "Flash again"
    };
    for (const Case c : {Case{2400, 1, false}, Case{2400, 2, false}, Case{2400, 3, true},
                         Case{9600, 1, false}, Case{9600, 2, false}, Case{9600, 3, true}}) {
        SCOPED_TRACE("baud " + std::to_string(c.baud) + " seed " + std::to_string(c.seed));
        sim::SimOptions o;
        o.serial = "H20001";
        o.firmwareVersion = "1.07";
        if (c.failFirst) o.faults.errorAtRecord = 23;
        auto& sim = cycler(sim::Model::Helion, o);
        attachVariant(sim, {"NORVANE INC,AXR-605,H20001,1.07"}, ports, 1, loop,
                      sim::Pacing{c.baud, 1, 4, c.seed});
        const auto protocols = sim.folders();
        auto& u = makeUpdater(updater::Model::Helion);
        ASSERT_TRUE(u.prepare()) << u.outcome();
        u.start();
        ASSERT_TRUE(runToEnd());
        if (c.failFirst) {
            ASSERT_EQ(u.phase(), Phase::Failed) << u.outcome();
            ASSERT_TRUE(u.flashAgainOffered());
            sim.clearFaults();
            lastProgress = 0;
            u.flashAgain();
            ASSERT_TRUE(runToEnd());
        }
        EXPECT_EQ(u.phase(), Phase::Completed) << u.outcome();
        expectFlashEqualsImages(sim, sim::Model::Helion, "nv-helion");
        EXPECT_EQ(sim.folders(), protocols);
        up.reset();
    }
}

// A running cycler answers the boot-mode query too. Whose identification
// answers are lost on the line is still found running and saved before the
// erase, even when the serial number is given as for a boot loader.
TEST_F(UpdaterTest, ARunningCyclerThatAnswersTheBootQueryIsNeverFlashedWithoutASave) {
    for (const char* flashAnswer : {"E05 unknown command\r\n", "FLASH 0\r\n"}) {
        for (int lost = 1; lost <= 3; ++lost) {
            SCOPED_TRACE(std::string(flashAnswer) + " lost " + std::to_string(lost));
            auto& sim = cycler(sim::Model::Helion);
            CyclerVariant variant;
            variant.runningFlashAnswer = flashAnswer;
            variant.lostIdentifications = lost;
            attachVariant(sim, variant, ports, 1, loop);
            const auto protocols = sim.folders();
            updater::Options opt;
            opt.serial = sim.serial();
            auto& u = makeUpdater(updater::Model::Helion, opt);
            ASSERT_TRUE(u.prepare()) << u.outcome();
            EXPECT_FALSE(u.plan().bootMode);
            EXPECT_EQ(u.plan().serial, sim.serial());
            u.start();
            ASSERT_TRUE(runToEnd());
            EXPECT_EQ(u.phase(), Phase::Completed) << u.outcome();
            EXPECT_TRUE(std::filesystem::exists(u.backupFolder()));
            EXPECT_EQ(sim.folders(), protocols);
            up.reset();
        }
    }
}

TEST_F(UpdaterTest, ALineThatOnlyEchoesIsNoCycler) {
    packages.records = 5;
    sim::writePackages(dir.file("drive_c/Program Files/Norvane/NVX"), packages);
    ports.attach(1, [this](const std::string& bytes) { ports.deliver(1, bytes); });
    auto& u = makeUpdater(updater::Model::Helion);
    EXPECT_FALSE(u.prepare());
    EXPECT_NE(u.outcome().find("unknown device"), std::string::npos) << u.outcome();
}

TEST_F(UpdaterTest, ACyclerInItsBootLoaderIsFlashedAgainDirectly) {
    sim::SimOptions o;
    o.bootMode = true;
    auto& sim = cycler(sim::Model::Helion, o);
    updater::Options opt;
    opt.serial = sim.serial();
    auto& u = makeUpdater(updater::Model::Helion, opt);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    EXPECT_TRUE(u.plan().bootMode);
    u.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(u.phase(), Phase::Completed) << u.outcome();
    expectFlashEqualsImages(sim, sim::Model::Helion, "nv-helion");
    EXPECT_FALSE(sim.bootMode());
}

TEST_F(UpdaterTest, CancelWhileImagesStreamLeavesTheSavedProtocolsAndOffersFlashAgain) {
    auto& sim = cycler(sim::Model::Helion);
    auto& u = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(u.prepare());
    u.start();
    ASSERT_TRUE(
        loop.advanceUntil([&] { return sim.section("EXEC") && sim.section("EXEC")->records > 0; },
                          10 * 60 * 1000, 50));
    u.cancel();
    EXPECT_EQ(u.phase(), Phase::Cancelled);
    EXPECT_TRUE(u.flashAgainOffered());
    EXPECT_NE(u.outcome().find("boot loader"), std::string::npos);
    const auto records = sim.section("EXEC")->records;
    loop.advance(60000);
    EXPECT_EQ(sim.section("EXEC")->records, records);
}

// Through a line that garbles or drops 1% of the cycler's bytes, a run may
// fail, but a run that says "Update complete" has left the cycler exactly
// right.
TEST_F(UpdaterTest, ANoisyLineNeverEndsInACompletionWithDamage) {
    int completed = 0, failed = 0;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        sim::SimOptions o;
        o.faults.seed = seed;
        // 1% of the cycler's bytes, and a tenth of that for a few runs that
        // then mostly complete.
        const double rate = seed <= 10 ? 0.01 : 0.001;
        if (seed % 2)
            o.faults.garbleRate = rate;
        else
            o.faults.dropRate = rate;
        auto& sim = cycler(sim::Model::Helion, o);
        const auto protocols = sim.folders();
        auto& u = makeUpdater(updater::Model::Helion);
        if (!u.prepare()) {
            ++failed;
            continue;
        }
        u.start();
        ASSERT_TRUE(runToEnd());
        if (u.phase() == Phase::Completed) {
            ++completed;
            expectFlashEqualsImages(sim, sim::Model::Helion, "nv-helion");
            EXPECT_EQ(sim.folders(), protocols);
        } else {
            ++failed;
            EXPECT_FALSE(u.outcome().empty());
        }
        up.reset();
    }
    // Damaged answers are asked again, so most runs get through.
    EXPECT_GE(completed, 12) << failed << " failed";
}

// The recovery a service engineer relies on: an update fails after the
// erase, the updater is closed, and a new one on the same port finds the
// cycler in its boot loader. It takes the serial number from the failed run
// (before anything is erased), writes the firmware and restores the
// protocols saved by the failed run; the history holds both runs.
TEST_F(UpdaterTest, FlashAgainInANewUpdaterBringsBackTheProtocolsOfTheFailedRun) {
    sim::SimOptions o;
    o.faults.silentAfterRecord = 10;
    auto& sim = cycler(sim::Model::Helion, o);
    const auto protocols = sim.folders();
    ASSERT_FALSE(protocols.empty());
    updater::Options opt;
    opt.wallClock = [] { return std::string("2026-01-02T03:04:05Z"); };
    auto& first = makeUpdater(updater::Model::Helion, opt);
    ASSERT_TRUE(first.prepare());
    first.start();
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(first.phase(), Phase::Failed) << first.outcome();
    const std::string failedRun = first.backupFolder();
    // The run folder is named, and no reading folder beside it.
    EXPECT_NE(first.outcome().find(failedRun), std::string::npos) << first.outcome();
    EXPECT_EQ(first.outcome().find(failedRun + "/"), std::string::npos) << first.outcome();
    up.reset();
    sim.clearFaults();
    sim.powerCycle();
    ASSERT_TRUE(sim.bootMode());
    ASSERT_NE(sim.folders(), protocols);

    auto& again = makeUpdater(updater::Model::Helion, opt);
    ASSERT_TRUE(again.prepare()) << again.outcome();
    EXPECT_TRUE(again.plan().bootMode);
    EXPECT_EQ(again.plan().serial, sim.serial());
    EXPECT_EQ(again.plan().serialSource, updater::SerialSource::EarlierRun);
    EXPECT_EQ(again.restoreSource(), failedRun);
    EXPECT_NE(again.plan().steps.back().find(failedRun), std::string::npos);
    again.start();
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(again.phase(), Phase::Completed) << again.outcome();
    expectFlashEqualsImages(sim, sim::Model::Helion, "nv-helion");
    EXPECT_EQ(sim.folders(), protocols);
    EXPECT_NE(again.outcome().find("restored from " + failedRun), std::string::npos)
        << again.outcome();

    const auto history = updater::readHistory(again.historyFile());
    ASSERT_EQ(history.records.size(), 2u);
    EXPECT_EQ(history.records[0].outcome, "failed");
    EXPECT_EQ(history.records[0].cyclerLeft, "boot loader");
    EXPECT_EQ(history.records[1].kind, "flash again");
    EXPECT_EQ(history.records[1].outcome, "completed");
    EXPECT_EQ(history.records[1].restoredFrom, failedRun);
    EXPECT_EQ(history.records[1].programsRestored, history.records[0].programsSaved);
    EXPECT_TRUE(std::filesystem::exists(again.backupFolder() + ".txt"));
}

// Without a serial number the reset after the flash cannot be sent: a
// cycler in its boot loader whose number nobody knows is not erased, and
// nothing asks for it afterwards.
TEST_F(UpdaterTest, ABootLoaderWithoutASerialNumberIsNotErased) {
    sim::SimOptions o;
    o.bootMode = true;
    auto& sim = cycler(sim::Model::Helion, o);
    auto& u = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    EXPECT_TRUE(u.plan().serial.empty());
    EXPECT_EQ(u.plan().serialSource, updater::SerialSource::None);
    EXPECT_NE(u.plan().steps.back().find("No protocols will be restored"), std::string::npos);
    u.start();
    EXPECT_EQ(u.phase(), Phase::Ready);
    EXPECT_NE(u.outcome().find("serial number is needed"), std::string::npos) << u.outcome();
    loop.advance(60000);
    for (const auto& image : sim::imageSequence(sim::Model::Helion))
        EXPECT_TRUE(sim.section(image.section) == nullptr ||
                    sim.section(image.section)->records == 0);

    ASSERT_TRUE(u.setSerial(sim.serial()));
    u.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(u.phase(), Phase::Completed) << u.outcome();
    EXPECT_NE(u.outcome().find("no protocols restored"), std::string::npos) << u.outcome();
    EXPECT_TRUE(dialogs.allAnswered());
}

// One record per run, whatever its end.
TEST_F(UpdaterTest, EveryRunLeavesOneRecordInTheHistory) {
    struct Case {
        const char* name;
        std::function<void(sim::SimOptions&)> fault;
        bool cancelWhileStreaming;
        const char* outcome;
        const char* cyclerLeft;
        bool saved;
    };
    const Case cases[] = {
        {"complete", [](sim::SimOptions&) {}, false, "completed", "running", true},
        {"failed before the erase",
         [](sim::SimOptions& o) {
             o.faults.muteCommand = "PROGRAM?";
             o.faults.muteFrom = 2;
         },
         false, "failed", "unchanged", false},
        {"failed after the erase", [](sim::SimOptions& o) { o.faults.errorAtRecord = 12; }, false,
         "failed", "boot loader", true},
        {"cancelled", [](sim::SimOptions&) {}, true, "cancelled", "boot loader", true},
    };
    updater::Options opt;
    opt.host = "bench-pc";
    opt.user = "tech";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions o;
        c.fault(o);
        auto& sim = cycler(sim::Model::Helion, o);
        // Each case is a fresh cycler: the note that an earlier case left it
        // erased does not apply.
        std::filesystem::remove(dir.file("drive_c/Program Files/Norvane/NVX/bootloader.txt"));
        auto& u = makeUpdater(updater::Model::Helion, opt);
        // The record is on disk before the end is announced: whatever the
        // window then asks, or a signal while it asks, loses nothing.
        size_t recordsWhenToldOfTheEnd = 0;
        bool reportWhenToldOfTheEnd = false;
        u.onChange = [&, before = u.onChange] {
            before();
            if (!u.finished() || recordsWhenToldOfTheEnd) return;
            recordsWhenToldOfTheEnd = updater::readHistory(u.historyFile()).records.size();
            reportWhenToldOfTheEnd = std::filesystem::exists(u.backupFolder() + ".txt");
        };
        ASSERT_TRUE(u.prepare()) << u.outcome();
        u.start();
        if (c.cancelWhileStreaming) {
            ASSERT_TRUE(loop.advanceUntil(
                [&] { return sim.section("EXEC") && sim.section("EXEC")->records > 0; },
                10 * 60 * 1000, 50));
            u.cancel();
        }
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(recordsWhenToldOfTheEnd, static_cast<size_t>(&c - cases + 1));
        EXPECT_EQ(reportWhenToldOfTheEnd, !u.backupFolder().empty());
        up.reset();
    }
    const auto history =
        updater::readHistory(dir.file("drive_c/Program Files/Norvane/NVX/history/updates.jsonl"));
    EXPECT_TRUE(history.damagedLines.empty());
    ASSERT_EQ(history.records.size(), std::size(cases));
    const std::string images =
        dir.file("drive_c/Program Files/Norvane/NVX/dload/nvupgrade/nv-helion/");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& r = history.records[i];
        EXPECT_EQ(r.outcome, cases[i].outcome);
        EXPECT_EQ(r.cyclerLeft, cases[i].cyclerLeft);
        EXPECT_EQ(r.host, "bench-pc");
        EXPECT_EQ(r.user, "tech");
        EXPECT_EQ(r.serial, m_sim->serial());
        EXPECT_EQ(r.firmwareBefore, "3.05");
        EXPECT_EQ(r.packageVersion, "3.10");
        EXPECT_EQ(r.programsSaved > 0, cases[i].saved);
        EXPECT_EQ(r.programsRestored > 0, std::string(cases[i].outcome) == "completed");
        ASSERT_EQ(r.images.size(), sim::imageSequence(sim::Model::Helion).size());
        for (const auto& image : r.images)
            EXPECT_EQ(image.sha256,
                      updater::fileSha256(images + image.name, flash::kImageSizeLimit));
        ASSERT_FALSE(r.steps.empty());
        EXPECT_EQ(r.steps.back().outcome,
                  std::string(cases[i].outcome) == "completed" ? "ok" : cases[i].outcome);
        EXPECT_FALSE(r.message.empty());
        EXPECT_TRUE(std::filesystem::exists(r.backupFolder + ".txt"));
    }
}

// A serial number that came back unusable still gets a folder under the
// backup folder; a run folder is never made relative to the current folder.
TEST_F(UpdaterTest, ARunRecordNeverLandsInTheCurrentFolder) {
    namespace fs = std::filesystem;
    TempDir cwd;
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    sim::SimOptions o;
    o.serial = "***";
    o.faults.muteCommand = "PROGRAM?";
    o.faults.muteFrom = 2;
    cycler(sim::Model::Helion, o);
    auto& u = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    u.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(u.phase(), Phase::Failed);
    // The same folder, whichever separators the system writes.
    EXPECT_EQ(platform::fsPath(u.backupFolder()).lexically_normal(),
              platform::fsPath(dir.file("drive_c/Program Files/Norvane/NVX/backup/unknown/run-1"))
                  .lexically_normal());
    EXPECT_TRUE(fs::exists(u.backupFolder() + ".txt"));

    for (const std::string folder : {"", "backup/H20077"}) {
        const auto made = updater::makeRunFolder(folder);
        EXPECT_FALSE(made.ok()) << folder;
        EXPECT_FALSE(made.error().empty()) << folder;
    }
    up.reset();
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// "Find my cycler" turns the updater to the port where a cycler answered:
// the plan is made anew there. Not while a run is under way.
TEST_F(UpdaterTest, TurningToAnotherPortMakesThePlanThere) {
    sim::writePackages(dir.file("drive_c/Program Files/Norvane/NVX"), packages);
    m_sim = std::make_unique<sim::CyclerSim>(sim::SimOptions{}, sim::virtualClock(loop));
    sim::attachToMemoryPort(*m_sim, ports, 2, loop);
    auto& u = makeUpdater(updater::Model::Helion);
    EXPECT_FALSE(u.prepare());  // nothing on COM1
    const auto toCom2 = u.switchTo(2, "");
    ASSERT_TRUE(toCom2) << toCom2.error();
    EXPECT_EQ(u.portName(), "COM2");
    ASSERT_TRUE(u.prepare()) << u.outcome();
    EXPECT_EQ(u.plan().serial, m_sim->serial());
    u.start();
    const auto whileRunning = u.switchTo(1, "");
    EXPECT_FALSE(whileRunning);
    EXPECT_NE(whileRunning.error().find("cancel it first"), std::string::npos)
        << whileRunning.error();
    EXPECT_EQ(u.phase(), Phase::Running);
    u.cancel();
    ASSERT_TRUE(runToEnd());
    const auto afterCancel = u.switchTo(1, "");
    EXPECT_TRUE(afterCancel) << afterCancel.error();
    EXPECT_TRUE(u.plan().serial.empty());
    EXPECT_TRUE(u.backupFolder().empty());
}

TEST_F(UpdaterTest, ADamagedHistoryLineHidesNoOtherRecord) {
    const std::string file = dir.file("history.jsonl");
    updater::RunRecord a;
    a.serial = "H1";
    a.outcome = "completed";
    ASSERT_TRUE(updater::appendHistory(file, a));
    // A write torn by a power cut, then another run.
    writeFile(file, readFile(file) + "{\"kind\":\"update\",\"ser");
    updater::RunRecord b = a;
    b.serial = "H2";
    b.outcome = "failed";
    ASSERT_TRUE(updater::appendHistory(file, b));
    const auto read = updater::readHistory(file);
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0].serial, "H1");
    EXPECT_EQ(read.records[1].serial, "H2");
    EXPECT_EQ(read.damagedLines, std::vector<int>{2});
}

TEST_F(UpdaterTest, AnImageThatDoesNotMatchThePackagesChecksumsStopsBeforeTheErase) {
    auto& sim = cycler(sim::Model::Helion);
    const std::string folder =
        dir.file("drive_c/Program Files/Norvane/NVX/dload/nvupgrade/nv-helion/");
    {
        auto& u = makeUpdater(updater::Model::Helion);
        ASSERT_TRUE(u.prepare()) << u.outcome();  // the package as written matches its SHA256SUMS
        up.reset();
    }
    std::string image = readFile(folder + "AXRCTRL.0");
    image[image.size() / 2] = image[image.size() / 2] == '0' ? '1' : '0';
    writeFile(folder + "AXRCTRL.0", image);
    auto& u = makeUpdater(updater::Model::Helion);
    EXPECT_FALSE(u.prepare());
    EXPECT_NE(u.outcome().find("AXRCTRL.0"), std::string::npos) << u.outcome();
    EXPECT_EQ(u.outcome().find("AXREXEC.0"), std::string::npos) << u.outcome();
    EXPECT_EQ(sim.firmware(), sim::Firmware::Factory);
}

// --flash-again on a cycler that runs its firmware saves its protocols
// first, as an update does: they are back afterwards and the record says
// they were saved.
TEST_F(UpdaterTest, FlashAgainOnARunningCyclerSavesItsProtocolsFirst) {
    auto& sim = cycler(sim::Model::Helion);
    const auto protocols = sim.folders();
    auto& u = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    updater::CommandLine cl;
    cl.flashAgain = true;
    const auto run = updater::headlessRun(cl, u.plan());
    EXPECT_TRUE(run.choices.saveAndRestore);
    EXPECT_NE(run.note.find("saved first"), std::string::npos) << run.note;
    u.start(run.choices);
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(u.phase(), Phase::Completed) << u.outcome();
    EXPECT_EQ(sim.folders(), protocols);
    EXPECT_NE(u.outcome().find("Protocols restored from " + u.backupFolder()), std::string::npos)
        << u.outcome();
    const auto history = updater::readHistory(u.historyFile());
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_GT(history.records[0].programsSaved, 0);
    // Only the advanced mode's --no-protocols leaves them out.
    cl.noProtocols = true;
    EXPECT_FALSE(updater::headlessRun(cl, u.plan()).choices.saveAndRestore);
}

// The bytes written are the bytes planned: an image changed on disk after
// the plan stops the run before the erase, and the record of a run holds
// the digests of what was sent, each section marked as confirmed.
TEST_F(UpdaterTest, AnImageChangedAfterThePlanIsNotWritten) {
    const std::string folder =
        dir.file("drive_c/Program Files/Norvane/NVX/dload/nvupgrade/nv-helion/");
    for (const bool withSums : {true, false}) {
        SCOPED_TRACE(withSums ? "with SHA256SUMS" : "without SHA256SUMS");
        auto& sim = cycler(sim::Model::Helion);
        if (!withSums) std::filesystem::remove(folder + "SHA256SUMS");
        auto& u = makeUpdater(updater::Model::Helion);
        ASSERT_TRUE(u.prepare()) << u.outcome();
        // A line of records added between the plan and Start.
        const std::string image = readFile(folder + "AXRMAIN.0");
        writeFile(folder + "AXRMAIN.0", image + image.substr(0, image.find('\n') + 1));
        u.start();
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(u.phase(), Phase::Failed);
        EXPECT_NE(u.outcome().find("AXRMAIN.0"), std::string::npos) << u.outcome();
        EXPECT_NE(u.outcome().find("has not been changed"), std::string::npos) << u.outcome();
        EXPECT_EQ(sim.firmware(), sim::Firmware::Factory);
        EXPECT_EQ(sim.recordsTaken(), 0);
        up.reset();
    }

    auto& sim = cycler(sim::Model::Helion);
    auto& u = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    u.start();
    ASSERT_TRUE(runToEnd());
    ASSERT_EQ(u.phase(), Phase::Completed) << u.outcome();
    expectFlashEqualsImages(sim, sim::Model::Helion, "nv-helion");
    const auto history = updater::readHistory(u.historyFile());
    const auto& r = history.records.back();
    ASSERT_EQ(r.images.size(), sim::imageSequence(sim::Model::Helion).size());
    for (const auto& image : r.images) {
        EXPECT_EQ(image.sha256, updater::fileSha256(folder + image.name, flash::kImageSizeLimit))
            << image.name;
        EXPECT_TRUE(image.confirmed) << image.name;
    }
}

// A cycler that lists no protocols although a complete set was saved from
// it is not taken at its word: the update stops before the erase and says
// where the set is.
TEST_F(UpdaterTest, AnEmptyCyclerThatHadProtocolsIsNotSavedAsComplete) {
    auto& sim = cycler(sim::Model::Helion);
    const auto protocols = sim.folders();
    {
        auto& u = makeUpdater(updater::Model::Helion);
        ASSERT_TRUE(u.prepare()) << u.outcome();
        u.start();
        ASSERT_TRUE(runToEnd());
        ASSERT_EQ(u.phase(), Phase::Completed) << u.outcome();
        up.reset();
    }
    const std::string kept = dir.file("drive_c/Program Files/Norvane/NVX/backup/H10042/run-1");
    sim.setFolders({});
    auto& u = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(u.prepare()) << u.outcome();
    u.start();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(u.phase(), Phase::Failed);
    EXPECT_NE(u.outcome().find("lists no protocols"), std::string::npos) << u.outcome();
    EXPECT_NE(u.outcome().find(kept), std::string::npos) << u.outcome();
    EXPECT_FALSE(std::filesystem::exists(u.backupFolder() + "/protocols.json"));
    // The way the message names brings them back.
    up.reset();
    auto& again = makeUpdater(updater::Model::Helion);
    ASSERT_TRUE(again.prepare()) << again.outcome();
    ASSERT_TRUE(again.restoreFrom(kept)) << again.outcome();
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(again.phase(), Phase::Completed) << again.outcome();
    EXPECT_EQ(sim.folders(), protocols);
}

}  // namespace
}  // namespace nvx::test
