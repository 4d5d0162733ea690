// Saving the cycler's protocols to disk and writing them back, against the
// in-process simulated cycler on virtual time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocols/ProtocolFiles.h"
#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "support/HostileFiles.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;

const char* const kFinished = "Finished saving protocols..";
const char* const kRestored = "Programs have been restored!!";
const char* const kNoResponse =
    "No response from Cycler.  Make sure serial cable is attached correctly from PC to Cycler.";

class ProtocolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base());
        sys().backup.setBaseFolder(base());
    }
    sim::CyclerSim& cycler(sim::SimOptions options = {}) {
        m_sim = std::make_unique<sim::CyclerSim>(options, sim::virtualClock(t.loop));
        sim::attachToMemoryPort(*m_sim, t.ports, port(), t.loop);
        return *m_sim;
    }
    app::System& sys() { return *t.sys; }
    link::LinkState& link() { return t.sys->link; }
    int port() const { return t.sys->settings.Port; }
    std::string base() const { return t.dir.file("protocols"); }
    std::string saved(const std::string& rel) const { return readFile(base() + "/" + rel); }
    // Files under the base folder, as relative paths.
    std::vector<std::string> savedFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(base()))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), base()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void expectInfo(const std::string& text) {
        t.dialogs.expect(
            {text, ui::Answer::OK, ui::Buttons::OK, ui::Icon::Information, std::nullopt, false});
    }
    void save() {
        sys().backup.Command12_Click();
        ASSERT_TRUE(t.dialogs.allAnswered());
    }

    TestSystem t;
    std::unique_ptr<sim::CyclerSim> m_sim;
};

TEST_F(ProtocolsTest, SavedProtocolsComeBackIntoAnErasedCycler) {
    auto& c = cycler();
    const auto before = c.folders();
    expectInfo(kFinished);
    save();

    EXPECT_TRUE(link().ProtocolsSaved);
    EXPECT_FALSE(sys().timers.Timer3.enabled());
    EXPECT_TRUE(sys().timers.Timer1.enabled());
    const auto& lists = sys().protocol_lists;
    EXPECT_EQ(lists.FolderCount, 3);
    EXPECT_EQ(lists.FolderNames, (std::vector<std::string>{"MAIN", "USER1", "EMPTY"}));
    EXPECT_EQ(lists.ProgramNames[0], (std::vector<std::string>{"PCR1", "PCR2"}));
    EXPECT_TRUE(lists.ProgramNames[2].empty());
    // A file holds the reply as collected, plus CR LF; the empty folder gets
    // no subfolder.
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"MAIN/PCR1", "MAIN/PCR2", "USER1/LONGRUN"}));
    EXPECT_EQ(saved("MAIN/PCR1"), before[0].programs[0].definition + "\r\n\r\n\r\n");
    // Every question is asked twice: two answers alike are one that was
    // read right.
    EXPECT_EQ(t.ports.written(port()),
              "FOLDERS?\r\nFOLDERS?\r\nPROGRAMS? \"MAIN\"\r\nPROGRAMS? \"MAIN\"\r\n"
              "PROGRAMS? \"USER1\"\r\nPROGRAMS? \"USER1\"\r\nPROGRAMS? \"EMPTY\"\r\n"
              "PROGRAMS? \"EMPTY\"\r\nPROGRAM? \"PCR1\"\r\nPROGRAM? \"PCR1\"\r\n"
              "PROGRAM? \"PCR2\"\r\nPROGRAM? \"PCR2\"\r\nPROGRAM? \"LONGRUN\"\r\n"
              "PROGRAM? \"LONGRUN\"\r\n");

    c.setFolders({});  // the erase takes them
    t.ports.clearWritten(port());
    const int64_t start = t.loop.sleptMs();
    t.dialogs.expect(kRestored);
    sys().restore.Command2_Click();
    ASSERT_TRUE(t.dialogs.allAnswered());
    t.loop.advance(10);

    EXPECT_EQ(c.folders(), before);
    EXPECT_EQ(t.ports.written(port()).substr(0, 47),
              "FOLDER \"MAIN\"\r\nFOLDER \"USER1\"\r\nFOLDER \"EMPTY\"\r\n");
    // Three folder commands, three programs of 100 + 100 + 100 + 100 ms,
    // then the button's second.
    EXPECT_EQ(t.loop.sleptMs() - start, 3 * 100 + 3 * 400 + 1000);
    EXPECT_EQ(link().SequenceStep, 1);
    const auto& form = sys().restore.Form18;
    EXPECT_EQ(form.List1.items.size(), 3u);
    ASSERT_EQ(form.List2.items.size(), 3u);
    EXPECT_EQ(form.List2.items[0], "MAIN  PCR1--  " + before[0].programs[0].definition);
    EXPECT_FALSE(form.screen.visible);
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_FALSE(sys().timers.Timer3.enabled());

    // Twenty seconds after the restore (the button slept one more second)
    // the protocol list closes.
    t.loop.advance(18980);
    EXPECT_TRUE(form.screen.loaded);
    t.loop.advance(20);
    EXPECT_FALSE(form.screen.loaded);
    EXPECT_TRUE(form.List2.items.empty());
    EXPECT_FALSE(form.Timer1.enabled());
}

TEST_F(ProtocolsTest, ACyclerWithoutProtocolsIsSavedAtOnce) {
    cycler({.samplePrograms = false});
    expectInfo(kFinished);
    save();
    EXPECT_TRUE(link().ProtocolsSaved);
    EXPECT_EQ(sys().protocol_lists.FolderCount, 0);
    EXPECT_TRUE(savedFiles().empty());
    // The list query twice, each with its 500 ms and one collect of 200 ms.
    EXPECT_EQ(t.loop.sleptMs(), 2 * 700);

    // Nothing to restore: only the closing message.
    t.ports.clearWritten(port());
    t.dialogs.expect(kRestored);
    sys().restore.Command2_Click();
    EXPECT_EQ(t.ports.written(port()), "");
}

TEST_F(ProtocolsTest, AProgramLeftUnansweredLeavesThePreviousSetAsItWas) {
    sim::SimOptions o;
    o.faults.muteCommand = "PROGRAM?";
    o.faults.muteFrom = 3;
    auto& c = cycler(o);
    c.setFolders({{"F", {{"P1", "D1"}, {"P2", "D2"}, {"P3", "D3"}}}});
    writeFile(base() + "/F/stale", "from an earlier save");
    link().Busy = true;
    t.dialogs.expect(kNoResponse);
    save();

    EXPECT_FALSE(link().ProtocolsSaved);
    EXPECT_FALSE(link().Busy);
    // Nothing of the half save is left, beside the base folder or in it.
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"F/stale"}));
    EXPECT_EQ(readFile(base() + "/F/stale"), "from an earlier save");
    EXPECT_FALSE(fs::exists(base() + ".saving"));
    EXPECT_FALSE(t.ports.isOpen(port()));
    EXPECT_FALSE(sys().timers.Timer3.enabled());
    EXPECT_FALSE(sys().timers.Timer1.enabled());

    // The restore refuses to run on half a save.
    t.dialogs.expect("There are NO protocols to restore, save protocols first!");
    sys().restore.Command2_Click();
}

// A save that fails after one that succeeded keeps the good set on disk;
// "ReloadPgms" refuses until a save completes (the cycler's programs may
// have changed since the good set was read), then puts the new set back.
TEST_F(ProtocolsTest, AFailedSaveKeepsTheGoodSetOnDiskAndTheRestoreWaitsForANewSave) {
    auto& c = cycler();
    const auto good = c.folders();
    expectInfo(kFinished);
    save();
    const auto goodFiles = savedFiles();

    struct Fault {
        const char* name;
        std::function<void()> arm, disarm;
        std::string message;  // start of the message that names the cause
    };
    // A full disk: the file size limit makes the write fail as ENOSPC
    // would, whoever runs the test.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const std::vector<Fault> faults = {
        {"a definition answered with an error",
         [&] {
             c.setFolders({{"MAIN", {{"PCR1", "E7 no such program"}}}});
         },
         [] {},
         "The cycler's answer could not be read; no protocols were saved.\r\n\r\nPROGRAM? "
         "\"PCR1\" (asked 10 times"},
        {"a full disk",
         [&] {
             c.setFolders(good);
             signal(SIGXFSZ, SIG_IGN);
             rlimit small = before;
             small.rlim_cur = 8;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] { setrlimit(RLIMIT_FSIZE, &before); },
         "File open error: SavePrograms()\r\n\r\n" + base() + ".saving/MAIN/PCR1: "},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        f.arm();
        t.dialogs.expectPrefix(f.message);
        sys().backup.SavePrograms();
        f.disarm();
        ASSERT_TRUE(t.dialogs.allAnswered());
        EXPECT_FALSE(link().ProtocolsSaved);
        EXPECT_EQ(savedFiles(), goodFiles);
        EXPECT_FALSE(fs::exists(base() + ".saving"));

        t.ports.clearWritten(port());
        t.dialogs.expect("There are NO protocols to restore, save protocols first!");
        EXPECT_FALSE(sys().restore.Command2_Click());
        ASSERT_TRUE(t.dialogs.allAnswered());
        EXPECT_EQ(t.ports.written(port()), "");
    }

    c.setFolders(good);
    expectInfo(kFinished);
    save();
    c.setFolders({});
    t.dialogs.expect(kRestored);
    EXPECT_TRUE(sys().restore.Command2_Click());
    t.loop.advance(10);
    EXPECT_EQ(c.folders(), good);
}

// A save replaces only the files of the folders it writes programs into:
// what the cycler no longer lists, a folder it lists without programs and a
// folder inside a program folder all stay.
TEST_F(ProtocolsTest, ASaveEmptiesOnlyTheFoldersItWritesInto) {
    auto& c = cycler();  // MAIN (PCR1, PCR2), USER1 (LONGRUN), EMPTY
    writeFile(base() + "/MAIN/stale", "an old program");
    writeFile(base() + "/MAIN/inner/note", "the user's");
    writeFile(base() + "/OLD/KEEP", "a folder the cycler no longer has");
    writeFile(base() + "/EMPTY/KEEP", "kept");
    expectInfo(kFinished);
    save();
    EXPECT_EQ(savedFiles(),
              (std::vector<std::string>{"EMPTY/KEEP", "MAIN/PCR1", "MAIN/PCR2", "MAIN/inner/note",
                                        "OLD/KEEP", "USER1/LONGRUN"}));
    EXPECT_EQ(saved("OLD/KEEP"), "a folder the cycler no longer has");
    EXPECT_FALSE(fs::exists(base() + ".saving"));
    EXPECT_FALSE(fs::exists(base() + ".previous"));

    // A folder that cannot take its new files (a file where the folder
    // should be) fails the save; folders already replaced get their old
    // files back.
    const auto before = savedFiles();
    const std::string pcr1 = saved("MAIN/PCR1");
    c.setFolders({{"MAIN", {{"NEW", "D1"}}}, {"BLOCKED", {{"P", "D2"}}}});
    writeFile(base() + "/BLOCKED", "a file");
    t.dialogs.expectPrefix("File open error: SavePrograms()\r\n\r\n" + base() + "/BLOCKED");
    save();
    EXPECT_FALSE(link().ProtocolsSaved);
    auto after = savedFiles();
    after.erase(std::find(after.begin(), after.end(), "BLOCKED"));
    EXPECT_EQ(after, before);
    EXPECT_EQ(saved("MAIN/PCR1"), pcr1);
    EXPECT_FALSE(fs::exists(base() + ".saving"));
}

// Through a line that changes or loses some of the cycler's bytes, every
// answer that fails its check or differs from the others is asked again: a
// save that completes holds exactly what the cycler stores, and one that
// cannot read an answer alike twice saves nothing.
TEST_F(ProtocolsTest, ANoisyLineIsAskedAgainAndNeverSavesADamagedSet) {
    cycler();
    expectInfo(kFinished);
    save();
    const auto files = savedFiles();
    std::map<std::string, std::string> clean;
    for (const auto& f : files) clean[f] = saved(f);
    const size_t cleanWritten = t.ports.written(port()).size();

    t.dialogs.setLenient(true);
    int complete = 0, askedAgain = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        sim::SimOptions o;
        o.faults.seed = seed;
        // Half a percent of the bytes changed and as many lost; 3% and 3%
        // for a few, which mostly fail.
        o.faults.garbleRate = o.faults.dropRate = seed <= 9 ? 0.005 : 0.03;
        cycler(o);
        t.ports.clearWritten(port());
        const std::string runBase = t.dir.file("noisy" + std::to_string(seed));
        sys().backup.setBaseFolder(runBase);
        sys().backup.Command12_Click();
        if (t.ports.written(port()).size() > cleanWritten) ++askedAgain;
        if (!link().ProtocolsSaved) {
            EXPECT_FALSE(fs::exists(runBase)) << t.dialogs.texts().back();
            continue;
        }
        ++complete;
        EXPECT_EQ(t.dialogs.texts().back(), kFinished);
        for (const auto& [file, content] : clean)
            EXPECT_EQ(readFile(runBase + "/" + file), content) << file;
    }
    EXPECT_GE(askedAgain, 6);
    EXPECT_GE(complete, 8);
}

// Asked again after a failed upgrade, an erased cycler has nothing to save:
// the set saved before stays on disk, and the message says where.
TEST_F(ProtocolsTest, ASaveThatFindsNothingKeepsTheEarlierSet) {
    auto& c = cycler();
    expectInfo(kFinished);
    save();
    const auto goodFiles = savedFiles();
    const std::vector<std::vector<sim::Folder>> nothing = {{}, {{"EMPTY", {}}}};
    for (const auto& folders : nothing) {
        SCOPED_TRACE(folders.size());
        c.setFolders(folders);
        expectInfo(std::string(kFinished) +
                   "\r\n\r\nThe cycler has no protocols to save; the earlier backup in " + base() +
                   " was kept.");
        save();
        EXPECT_TRUE(link().ProtocolsSaved);
        EXPECT_EQ(savedFiles(), goodFiles);
        EXPECT_FALSE(fs::exists(base() + ".saving"));
        // The lists are what this save found: nothing goes back by itself.
        EXPECT_EQ(sys().protocol_lists.FolderCount, static_cast<int>(folders.size()));
        for (const auto& programs : sys().protocol_lists.ProgramNames)
            EXPECT_TRUE(programs.empty());
    }
}

// More folders, and more programs in a folder, than the cycler usually
// holds are all saved and restored: none is dropped.
TEST_F(ProtocolsTest, MoreThanTwoHundredFoldersAndProgramsAreAllKept) {
    auto& c = cycler({.samplePrograms = false});
    std::vector<sim::Folder> many;
    for (int i = 0; i < 201; ++i) many.push_back({"F" + std::to_string(i), {}});
    for (int j = 0; j < 201; ++j)
        many.back().programs.push_back({"P" + std::to_string(j), "STEP " + std::to_string(j)});
    c.setFolders(many);
    expectInfo(kFinished);
    save();
    EXPECT_EQ(sys().protocol_lists.FolderCount, 201);
    ASSERT_EQ(savedFiles().size(), 201u);
    EXPECT_EQ(saved("F200/P200"), "STEP 200\r\n\r\n\r\n");

    c.setFolders({});
    t.dialogs.expect(kRestored);
    sys().restore.Command2_Click();
    t.loop.advance(10);
    EXPECT_EQ(c.folders(), many);
}

// The base folder is under drive C, wherever the program was started; a
// cycler folder named like one of the user's own hidden folders is never
// used in a path.
TEST_F(ProtocolsTest, TheSaveNeverTouchesTheWorkingDirectory) {
    sys().backup.setBaseFolder(std::nullopt);
    const fs::path cwd = t.dir.file("started-here");
    fs::create_directories(cwd / ".ssh");
    fs::create_directories(cwd / "Documents");
    writeFile((cwd / ".ssh/id_ed25519").string(), "key");
    writeFile((cwd / "Documents/letter").string(), "letter");
    const fs::path oldCwd = fs::current_path();
    fs::current_path(cwd);

    auto& c = cycler();
    c.setFolders({{".ssh", {{"id_ed25519", "D1"}}}, {"Documents", {{"letter", "D2"}}}});
    expectInfo(kFinished);
    save();
    fs::current_path(oldCwd);

    EXPECT_EQ(readFile((cwd / ".ssh/id_ed25519").string()), "key");
    EXPECT_EQ(readFile((cwd / "Documents/letter").string()), "letter");
    const fs::path saved = t.host("C:\\Program Files\\Norvane\\NVX\\protocols");
    EXPECT_EQ(sys().backup.baseFolder(), saved);
    EXPECT_EQ(readFile((saved / "Documents/letter").string()), "D2\r\n\r\n\r\n");
    EXPECT_FALSE(fs::exists(saved / ".ssh"));
}

TEST_F(ProtocolsTest, EveryProgramKeepsAFileOfItsOwnAndNoNameLeavesTheBaseFolder) {
    auto& c = cycler();
    c.setFolders({
        {"MAIN", {{"A-B", "DEF AB"}, {"A_B", "DEF A_B"}, {"a-b", "DEF ab"}, {"x.y", "DEF XY"}}},
        {"..", {{"UP", "DEF UP"}}},
        {"a/b", {{"SLASH", "DEF SLASH"}}},
    });
    const auto before = c.folders();
    expectInfo(kFinished);
    save();

    EXPECT_EQ(sys().protocol_lists.ProgramFileNames[0],
              (std::vector<std::string>{"A_B", "A_B(2)", "a_b(3)", "x!y"}));
    EXPECT_EQ(savedFiles(),
              (std::vector<std::string>{"MAIN/A_B", "MAIN/A_B(2)", "MAIN/a_b(3)", "MAIN/x!y"}));
    EXPECT_FALSE(fs::exists(fs::path(base()).parent_path() / "UP"));

    c.setFolders({});
    t.dialogs.expect(kRestored);
    sys().restore.Command2_Click();
    t.loop.advance(10);
    // Each program gets its own definition back; the folders whose names
    // were kept out of paths come back empty.
    ASSERT_EQ(c.folders().size(), 3u);
    EXPECT_EQ(c.folders()[0], before[0]);
    EXPECT_TRUE(c.folders()[1].programs.empty());
    EXPECT_TRUE(c.folders()[2].programs.empty());
}

TEST_F(ProtocolsTest, SixFailedWritesInAllEndTheRestore) {
    auto& c = cycler();
    c.setFolders({{"F", {{"P1", "D1"}, {"P2", "D2"}, {"P3", "D3"}}}});
    expectInfo(kFinished);
    save();
    c.setFolders({{"F", {}}});

    // Two writes fail at the first program, four at the second: no single
    // command fails six times, yet the sixth failure ends the restore.
    int burns = 0;
    t.ports.attach(port(), [&](const std::string& bytes) {
        t.loop.callAfter(0, [&c, bytes] { c.receive(bytes); });
        if (bytes.rfind("BURN", 0) == 0 && ++burns == 1) t.ports.failWrites(port(), 4);
    });
    t.ports.failWrites(port(), 2);
    t.dialogs.expect("Cannot communicate with Helion: Restore Programs()SendProgName");
    sys().restore.RestorePrograms();
    t.loop.advance(10);

    ASSERT_EQ(c.folders()[0].programs.size(), 1u);
    EXPECT_EQ(c.folders()[0].programs[0], (sim::Program{"P1", "D1"}));
    EXPECT_FALSE(sys().restore.Form18.Timer1.enabled());
    EXPECT_TRUE(sys().timers.Timer3.enabled());
}

TEST_F(ProtocolsTest, FolderFailuresDoNotCountAgainstThePrograms) {
    auto& c = cycler();
    c.setFolders({{"F", {{"P1", "D1"}}}});
    expectInfo(kFinished);
    save();
    c.setFolders({});
    t.ports.clearWritten(port());
    t.ports.failWrites(port(), 6);
    t.dialogs.expect("Cannot communicate with Helion: Restore Programs()");
    t.dialogs.expect(kRestored);
    sys().restore.Command2_Click();
    t.loop.advance(10);
    // The folder never went out, so the cycler refuses the BURN; but all
    // three program lines were written.
    EXPECT_TRUE(c.folders().empty());
    EXPECT_EQ(t.ports.written(port()).find("FOLDER"), std::string::npos);
    EXPECT_NE(t.ports.written(port()).find("BURN \"P1\",\"F\"\r\n"), std::string::npos);
}

TEST_F(ProtocolsTest, TheDefinitionIsTheFirstNonEmptyLineOfTheSavedFile) {
    auto& c = cycler();
    c.setFolders({{"F", {{"P1", "D1"}}}});
    expectInfo(kFinished);
    save();
    writeFile(base() + "/F/P1", "\r\n\r\nSTEP 1;\r\nignored\r\n");
    c.setFolders({{"F", {}}});
    t.dialogs.expect(kRestored);
    sys().restore.RestorePrograms();
    t.loop.advance(10);
    EXPECT_EQ(c.folders()[0].programs[0].definition, "STEP 1;");

    // A saved file that has gone, or that is not a plain file of a saved
    // program's size, ends the restore at once and is named.
    const std::string file = base() + "/F/P1";
    fs::remove(file);
    t.dialogs.expectPrefix("File open error: Restore Programs()\r\n\r\n" + file + ": ");
    sys().restore.RestorePrograms();
    for (const Hostile kind : kHostileKinds) {
        SCOPED_TRACE(hostileName(kind));
        plantHostile(file, kind, protocols::kSavedProgramLimit);
        t.dialogs.expect("File open error: Restore Programs()\r\n\r\n" + file +
                         hostileRefusal(kind, protocols::kSavedProgramLimit));
        EXPECT_FALSE(sys().restore.RestorePrograms());
    }
    ASSERT_TRUE(t.dialogs.allAnswered());
}

}  // namespace
}  // namespace nvx::test
