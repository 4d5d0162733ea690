// What the updater reads from disk (the history, the package, the saved
// protocol sets) when something else stands in a file's place: a FIFO, a
// link to an endless device, a file far larger than it can be. Each is
// refused at once, before anything is erased, with the file and the cause
// (the size limit) named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/MemoryPort.h"
#include "platform/VirtualEventLoop.h"
#include "protocols/ProtocolFiles.h"
#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "sim/Packages.h"
#include "support/Fakes.h"
#include "support/HostileFiles.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSystem.h"
#include "support/UpdaterRig.h"
#include "updater/Backups.h"
#include "updater/History.h"
#include "updater/Updater.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;

TEST(HistoryReader, RefusesWhatIsNotAPlainFileOfItsSizeAndNamesIt) {
    TempDir dir;
    const std::string file = dir.file("history/updates.jsonl");
    for (const Hostile kind : kHostileKinds) {
        SCOPED_TRACE(hostileName(kind));
        plantHostile(file, kind, updater::kHistoryLimit);
        const auto read = updater::readHistory(file);
        EXPECT_EQ(read.error, file + hostileRefusal(kind, updater::kHistoryLimit));
        EXPECT_TRUE(read.records.empty());
        EXPECT_FALSE(read.missing);
    }
    fs::remove(file);
    EXPECT_TRUE(updater::readHistory(file).missing);
    EXPECT_TRUE(updater::readHistory(file).error.empty());
}

class UpdaterReaders : public ::testing::Test, public UpdaterRig {
protected:
    sim::CyclerSim& cycler(sim::SimOptions o = {}) {
        o.model = sim::Model::Helion;
        m_sim = std::make_unique<sim::CyclerSim>(o, sim::virtualClock(loop));
        sim::attachToMemoryPort(*m_sim, ports, 1, loop);
        sim::PackageOptions packages;
        packages.records = 3;
        sim::writePackages(programFolder(), packages);
        return *m_sim;
    }
    updater::Updater& makeUpdater() {
        updater::Options o;
        o.model = updater::Model::Helion;
        o.port = 1;
        up = std::make_unique<updater::Updater>(services(), dialogs, o);
        return *up;
    }
    // A checked set of two programs of folder MAIN saved in run-1 of
    // `serial`; gives the run folder.
    std::string savedSet(const std::string& serial) {
        const std::string run = programFolder() + "/backup/" + serial + "/run-1";
        updater::SavedSet set;
        set.runFolder = run;
        set.readingFolder = run + "/first";
        set.serial = serial;
        set.lists.folders = {"MAIN"};
        set.lists.programs = {{"PCR1", "PCR2"}};
        set.lists.files = {{"PCR1", "PCR2"}};
        fs::create_directories(run);
        EXPECT_TRUE(updater::writeSavedSet(set));
        writeFile(run + "/first/MAIN/PCR1", "STEP 1\r\n\r\n");
        writeFile(run + "/first/MAIN/PCR2", "STEP 2\r\n\r\n");
        return run;
    }

    std::unique_ptr<sim::CyclerSim> m_sim;
    std::unique_ptr<updater::Updater> up;
};

// The version file, an image and the checksum file: the plan stops before
// anything is erased and says which file and why.
TEST_F(UpdaterReaders, APackageFileInTheWrongShapeStopsThePlanNamingIt) {
    auto& sim = cycler();
    const std::string images = programFolder() + "/dload/nvupgrade/nv-helion/";
    const struct {
        std::string file;
        uint64_t limit;
    } files[] = {
        {programFolder() + "/dload/helion.txt", 64 * 1024},
        {images + "AXRCTRL.0", 4 * 1024 * 1024},
        {images + "SHA256SUMS", 1024 * 1024},
    };
    for (const auto& f : files) {
        for (const Hostile kind : kHostileKinds) {
            SCOPED_TRACE(f.file + ", " + hostileName(kind));
            const std::string good = readFile(f.file);
            plantHostile(f.file, kind, f.limit);
            auto& u = makeUpdater();
            EXPECT_FALSE(u.prepare());
            EXPECT_NE(u.outcome().find(f.file + hostileRefusal(kind, f.limit)), std::string::npos)
                << u.outcome();
            fs::remove(f.file);
            writeFile(f.file, good);
        }
    }
    EXPECT_EQ(sim.firmware(), sim::Firmware::Factory);
    ASSERT_TRUE(makeUpdater().prepare()) << up->outcome();
}

// A saved set with a file in the wrong shape is named in the plan of a
// cycler found in its boot loader, not taken for "none are saved", and the
// completion says why nothing was restored.
TEST_F(UpdaterReaders, ASavedSetThatCannotBeReadIsNamedInThePlan) {
    sim::SimOptions o;
    o.bootMode = true;
    auto& sim = cycler(o);
    const std::string run = savedSet(sim.serial());
    const std::string program = run + "/first/MAIN/PCR2";

    auto plan = [&] {
        auto& u = makeUpdater();
        EXPECT_TRUE(u.prepare()) << u.outcome();
        EXPECT_TRUE(u.setSerial(sim.serial()));
        return u.plan().steps.back();
    };
    EXPECT_EQ(plan(), "Restore the protocols saved in " + run + " and read them back");

    for (const Hostile kind : kHostileKinds) {
        SCOPED_TRACE(hostileName(kind));
        plantHostile(program, kind, protocols::kSavedProgramLimit);
        EXPECT_EQ(plan(), "No protocols will be restored: the protocol set saved in " + run +
                              " cannot be read: the saved protocol \"PCR2\" of folder \"MAIN\" "
                              "cannot be read: " +
                              program + hostileRefusal(kind, protocols::kSavedProgramLimit));
    }
    // The run goes on without a restore and says why.
    up->start();
    ASSERT_TRUE(loop.advanceUntil([this] { return up->finished(); }, 30 * 60 * 1000, 50));
    EXPECT_EQ(up->phase(), updater::Phase::Completed) << up->outcome();
    EXPECT_NE(up->outcome().find("no protocols restored (the protocol set saved in " + run +
                                 " cannot be read"),
              std::string::npos)
        << up->outcome();
}

// A running cycler that lists no programs, while the newest set saved from
// it cannot be read: whether it lost programs cannot be told, so nothing is
// erased and the message names the set.
TEST_F(UpdaterReaders, AnEmptyCyclerBesideAnUnreadableSetIsNotErased) {
    auto& sim = cycler({.samplePrograms = false});
    const std::string run = savedSet(sim.serial());
    plantHostile(run + "/first/MAIN/PCR2", Hostile::Fifo, protocols::kSavedProgramLimit);
    auto& u = makeUpdater();
    ASSERT_TRUE(u.prepare()) << u.outcome();
    u.start();
    ASSERT_TRUE(loop.advanceUntil([this] { return up->finished(); }, 30 * 60 * 1000, 50));
    EXPECT_EQ(u.phase(), updater::Phase::Failed);
    EXPECT_NE(u.outcome().find("The cycler lists no protocols, and the protocol set saved in " +
                               run + " cannot be read"),
              std::string::npos)
        << u.outcome();
    EXPECT_EQ(sim.firmware(), sim::Firmware::Factory);
}

}  // namespace
}  // namespace nvx::test
