// The directory search: the order of the walk, its early stop, Cancel, the
// found list and the folders it records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestSystem.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;

const std::string kDload = "C:\\Program Files\\Norvane\\NVX\\dload";
const std::string kMissing = "You are missing update software, please download all software!!";

struct Search : ::testing::Test {
    TestSystem ts;
    app::System& sys = *ts.sys;
    inventory::FileSearch& search = sys.search;
    inventory::WinSeek& win = search.model();

    void put(const std::string& rel) { writeFile(ts.host(kDload) + "/" + rel, "x"); }
    std::vector<std::string> found() const { return win.lstFoundFiles.items; }
};

TEST_F(Search, LastListedCopyWinsAndFolderFilesComeAfterSubfolders) {
    put("helion.txt");
    put("a/helion.txt");
    put("b/bivex.txt");
    put("b/notes.txt");
    put("b/c/quorva.txt");
    put("b/c/image.bin");  // not *.txt
    search.load();
    search.cmdSearch_Click();

    EXPECT_EQ(found(),
              (std::vector<std::string>{kDload + "\\b\\c\\quorva.txt", kDload + "\\b\\bivex.txt",
                                        kDload + "\\b\\notes.txt", kDload + "\\a\\helion.txt",
                                        kDload + "\\helion.txt"}));
    EXPECT_EQ(win.lblCount.text, " 5");
    EXPECT_EQ(sys.found.HelionFolder, kDload + "\\");
    EXPECT_EQ(sys.found.BivexFolder, kDload + "\\b\\");
    EXPECT_EQ(sys.found.QuorvaFolder, kDload + "\\b\\c\\");
    EXPECT_EQ(sys.found.HelionVersionFile, "helion.txt");
    EXPECT_EQ(win.cmdSearch.text, "&Reset");
    EXPECT_EQ(win.cmdExit.text, "E&xit");
    EXPECT_FALSE(win.screen.visible);
    EXPECT_FALSE(sys.found.SearchInProgress);
}

// Once all three are known no further subfolder is entered, and the
// folder whose loop stopped does not list its own files.
TEST_F(Search, StopsDescendingOnceAllThreeAreFound) {
    put("a/helion.txt");
    put("b/HELION.TXT");
    put("c/bivex.txt");
    put("d/quorva.txt");
    put("helion.txt");
    search.load();
    search.cmdSearch_Click();
    EXPECT_EQ(found(),
              (std::vector<std::string>{kDload + "\\d\\quorva.txt", kDload + "\\c\\bivex.txt",
                                        kDload + "\\b\\HELION.TXT"}));
    EXPECT_EQ(sys.found.HelionFolder, kDload + "\\b\\");
    EXPECT_EQ(sys.found.HelionVersionFile, "helion.txt");
}

TEST_F(Search, EmptyTreeTellsOfMissingSoftwareAndResetClears) {
    fs::create_directories(ts.host(kDload) + "/empty");
    put("helion.txt");
    search.load();
    ts.dialogs.expect(kMissing);
    search.cmdSearch_Click();
    EXPECT_EQ(win.lblCount.text, " 1");
    EXPECT_FALSE(win.Picture1.visible);
    EXPECT_TRUE(win.Picture2.visible);

    search.cmdSearch_Click();  // "&Reset"
    EXPECT_FALSE(win.lblProgress.visible);
    EXPECT_EQ(win.lblCount.text, "0");
    EXPECT_TRUE(found().empty());
    EXPECT_TRUE(win.Picture1.visible);
    EXPECT_FALSE(win.Picture2.visible);
    EXPECT_EQ(win.cmdSearch.text, "&Search");
}

TEST_F(Search, DriveRootGetsNoDoubledSeparator) {
    writeFile(ts.driveC() + "/quorva.txt", "x");
    search.load();
    ASSERT_TRUE(search.setDirPath("C:\\"));
    ts.dialogs.expect(kMissing);
    search.cmdSearch_Click();
    EXPECT_EQ(found(), std::vector<std::string>{"C:\\quorva.txt"});
    EXPECT_EQ(sys.found.QuorvaFolder, "C:\\");
}

// A link back into the tree would otherwise be walked again and again.
TEST_F(Search, FolderThatLoopsIsSkipped) {
    put("a/helion.txt");
    fs::create_directory_symlink(ts.host(kDload), ts.host(kDload) + "/a/loop");
    fs::create_symlink("self", ts.host(kDload) + "/self");  // a link to itself
    search.load();
    ts.dialogs.expect(kMissing);
    search.cmdSearch_Click();
    EXPECT_EQ(found(), std::vector<std::string>{kDload + "\\a\\helion.txt"});
}

// The system's folders, with every call counted; optionally the listing
// tells no entry's type (as some file systems do).
struct CountingFolders : platform::FolderReader {
    platform::FolderReader& real = platform::systemFolders();
    bool hideTypes = false;
    int paths = 0, relative = 0, reads = 0, lookups = 0, openNow = 0, mostOpen = 0;
    void restartCounts() { paths = relative = reads = lookups = mostOpen = 0; }

    int opened(int h) {
        if (h >= 0) mostOpen = std::max(mostOpen, ++openNow);
        return h;
    }
    int open(const std::string& hostPath) override {
        ++paths;
        return opened(real.open(hostPath));
    }
    int openAt(int folder, const std::string& name) override {
        ++relative;
        return opened(real.openAt(folder, name));
    }
    bool read(int folder, std::vector<Entry>& out) override {
        ++reads;
        const bool ok = real.read(folder, out);
        if (hideTypes)
            for (auto& e : out) e.kind = Kind::Unknown;
        return ok;
    }
    Kind kindAt(int folder, const std::string& name) override {
        ++lookups;
        return real.kindAt(folder, name);
    }
    Identity identity(int folder) override { return real.identity(folder); }
    void close(int folder) override {
        --openNow;
        real.close(folder);
    }
};

// Each folder of the walk is opened from its open parent and read once;
// only the start is looked up by its path, however big the tree, and an
// entry's type is looked up (relative to its folder) only when the listing
// does not give it.
TEST(SearchCalls, EachFolderIsOpenedFromItsParent) {
    struct Case {
        int fanOut;
        bool hideTypes;
    };
    for (const Case c : {Case{2, false}, Case{5, false}, Case{3, true}}) {
        SCOPED_TRACE("fan-out " + std::to_string(c.fanOut) + (c.hideTypes ? ", no types" : ""));
        TestSystem ts;
        ts.dialogs.setLenient(true);
        const std::string root = ts.host(kDload);
        int folders = 1, entries = 0;
        for (int a = 0; a < c.fanOut; ++a)
            for (int b = 0; b < c.fanOut; ++b) {
                const std::string d = root + "/a" + std::to_string(a) + "/b" + std::to_string(b);
                writeFile(d + "/notes.txt", "x");
                writeFile(d + "/data.dat", "x");
            }
        folders += c.fanOut + c.fanOut * c.fanOut;
        entries = (folders - 1) + 2 * c.fanOut * c.fanOut;
        CountingFolders counted;
        counted.hideTypes = c.hideTypes;
        ts.sys->search.setFolderReader(counted);
        ts.sys->search.load();
        counted.restartCounts();
        ts.sys->search.cmdSearch_Click();

        EXPECT_EQ(ts.sys->search.model().lstFoundFiles.items.size(),
                  static_cast<size_t>(c.fanOut * c.fanOut));
        EXPECT_EQ(counted.relative, folders - 1);
        // The start folder's files shown, the walk's start, where it ends.
        EXPECT_EQ(counted.paths, 3);
        EXPECT_EQ(counted.reads, counted.relative + counted.paths);
        // (the start folder is read three times: its entries are looked up each time)
        EXPECT_EQ(counted.lookups, c.hideTypes ? entries + 2 * c.fanOut : 0);
        EXPECT_EQ(counted.openNow, 0);  // every folder closed again
        EXPECT_LE(counted.mostOpen, 4);
    }
}

// A tree deeper than the folders kept open: the deep part is opened by
// path, the handles stay bounded, and the walk still reaches the bottom.
TEST(SearchCalls, ADeepTreeKeepsABoundedNumberOfFoldersOpen) {
    TestSystem ts;
    ts.dialogs.setLenient(true);
    const int depth = static_cast<int>(inventory::FileSearch::kOpenFoldersKept) + 20;
    std::string rel;
    for (int i = 0; i < depth; ++i) rel += "/d";
    writeFile(ts.host(kDload) + rel + "/helion.txt", "x");
    CountingFolders counted;
    ts.sys->search.setFolderReader(counted);
    ts.sys->search.load();
    ts.sys->search.cmdSearch_Click();
    ASSERT_EQ(ts.sys->search.model().lstFoundFiles.items.size(), 1u);
    EXPECT_EQ(ts.sys->found.HelionVersionFile, "helion.txt");
    EXPECT_LE(counted.mostOpen, static_cast<int>(inventory::FileSearch::kOpenFoldersKept) + 3);
    EXPECT_EQ(counted.openNow, 0);
}

TEST_F(Search, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    put("a/helion.txt");
    put("b/bivex.txt");
    fs::permissions(ts.host(kDload) + "/b", fs::perms::none);
    search.load();
    ts.dialogs.expect(kMissing);
    search.cmdSearch_Click();
    fs::permissions(ts.host(kDload) + "/b", fs::perms::owner_all);
    EXPECT_EQ(found(), std::vector<std::string>{kDload + "\\a\\helion.txt"});
    EXPECT_FALSE(sys.ended);
}

// Cancel stops the descent; the levels above still list whatever folder
// the folder list stands on as they unwind.
TEST_F(Search, CancelStopsDescentButUpperLevelsStillList) {
    put("helion.txt");
    put("a/bivex.txt");
    put("b/x/quorva.txt");
    put("b/x/y/z.txt");
    search.load();
    // Cancel is clicked while the walk handles events on entering
    // dload\b\x\y, its fourth folder. The hop through a world event makes
    // the watch run once per event check.
    int checks = 0;
    std::function<void()> watch = [&] {
        if (++checks == 4) {
            EXPECT_EQ(win.cmdExit.text, "Cancel");
            EXPECT_EQ(win.dirList.path, kDload + "\\b\\x\\y");
            search.cmdExit_Click();
        } else {
            ts.loop.callAt(ts.loop.nowMs(), [&] { ts.loop.post(watch); });
        }
    };
    ts.loop.post(watch);
    ts.dialogs.expect(kMissing);
    search.cmdSearch_Click();
    EXPECT_EQ(found(),
              (std::vector<std::string>{kDload + "\\b\\x\\y\\z.txt", kDload + "\\helion.txt"}));
    EXPECT_FALSE(sys.found.HelionFolder.empty());
    EXPECT_TRUE(sys.found.QuorvaFolder.empty());
    EXPECT_EQ(win.cmdExit.text, "E&xit");
}

// The order of the walk on small trees: subfolders last-to-first, a
// folder's files after its subfolders, the early stop once all three are
// known, and Cancel (the levels above list the folder the list stands on as
// they unwind). `cancelAt` counts the walk's event checks (0: no Cancel).
TEST(SearchOrder, SmallTreesVisitFilesInTheWalksOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> tree;  // files, or folders ending in '/'
        int cancelAt;
        std::vector<std::string> found;  // relative to the download folder
        std::string endsIn;              // the folder list's folder afterwards
    } rows[] = {
        {"nested files at every level",
         {"4.txt", "a/1.txt", "a/b/2.txt", "a/b/c/3.txt", "z/5.txt", "z/skip.doc"},
         0,
         {"z\\5.txt", "a\\b\\c\\3.txt", "a\\b\\2.txt", "a\\1.txt", "4.txt"},
         ""},
        {"names sorted without regard to case",
         {"B/x.txt", "a/y.txt", "C/z.txt", "C/Y.txt", "C/a.TXT"},
         0,
         {"C\\a.TXT", "C\\Y.txt", "C\\z.txt", "B\\x.txt", "a\\y.txt"},
         ""},
        {"stops once all three are known, upper folders unlisted",
         {"4.txt", "a/3.txt", "b/2.txt", "b/x/1.txt", "b/x/quorva.txt", "b/y/bivex.txt",
          "c/helion.txt"},
         0,
         {"c\\helion.txt", "b\\y\\bivex.txt", "b\\x\\1.txt", "b\\x\\quorva.txt", "b\\2.txt"},
         ""},
        {"stops deep down and stays there",
         {"3.txt", "x/2.txt", "y/p/1.txt", "y/q/quorva.txt", "y/y.txt", "z/bivex.txt",
          "z/helion.txt"},
         0,
         {"z\\bivex.txt", "z\\helion.txt", "y\\q\\quorva.txt"},
         "y"},
        {"empty folders and no match", {"a/", "b/c/", "b/readme.doc"}, 0, {}, ""},
        {"Cancel deep down",
         {"top.txt", "a/a.txt", "b/b.txt", "b/x/x.txt", "b/x/y/y.txt", "b/x/y/z/z.txt"},
         4,
         {"b\\x\\y\\y.txt", "top.txt"},
         ""},
        {"Cancel on the first folder", {"top.txt", "a/a.txt"}, 1, {}, ""},
    };
    for (const Row& r : rows) {
        TestSystem ts;
        auto& search = ts.sys->search;
        for (const std::string& rel : r.tree) {
            const std::string host = ts.host(kDload) + "/" + rel;
            if (rel.back() == '/')
                fs::create_directories(host);
            else
                writeFile(host, "x");
        }
        search.load();
        int checks = 0;
        std::function<void()> watch = [&] {
            if (++checks == r.cancelAt)
                search.cmdExit_Click();
            else if (checks < r.cancelAt)
                ts.loop.callAt(ts.loop.nowMs(), [&] { ts.loop.post(watch); });
        };
        if (r.cancelAt) ts.loop.post(watch);
        ts.dialogs.setLenient(true);  // the missing-software box, when it comes
        search.cmdSearch_Click();

        std::vector<std::string> expected;
        for (const std::string& f : r.found) expected.push_back(kDload + "\\" + f);
        EXPECT_EQ(search.model().lstFoundFiles.items, expected) << r.name;
        EXPECT_EQ(search.model().dirList.path, r.endsIn.empty() ? kDload : kDload + "\\" + r.endsIn)
            << r.name;
        EXPECT_EQ(search.model().filList.path, search.model().dirList.path) << r.name;
    }
}

TEST_F(Search, FullListAbandonsTheWalkOnce) {
    put("a/1.txt");
    put("a/2.txt");
    put("b/3.txt");
    put("helion.txt");
    search.load();
    search.setFoundListCapacity(2);
    ts.dialogs.expect("You've filled the list box. Abandoning search...").expect(kMissing);
    search.cmdSearch_Click();
    EXPECT_EQ(found(), (std::vector<std::string>{kDload + "\\b\\3.txt", kDload + "\\a\\1.txt"}));
    EXPECT_FALSE(sys.found.SearchInProgress);
    EXPECT_FALSE(sys.ended);
}

// The progress lines while walking and after: every folder's event check
// takes 40 ms here, so the lines may change only every third folder; the
// counts never fall, and the last lines give the totals and how it ended.
TEST(SearchProgress, LinesAreThrottledAndEndWithTheTotals) {
    struct Row {
        const char* name;
        std::vector<std::string> tree;
        int cancelAt;  // event check that clicks Cancel (0: none)
        const char* ending;
        const char* totals;
    } rows[] = {
        {"whole tree",
         {"a/1.txt", "b/2.txt", "c/3.txt", "d/4.txt", "e/5.txt", "f/6.txt", "f/g/7.txt", "h/", "i/",
          "j/"},
         0,
         "Search complete.",
         "11 folders scanned, 7 files matched in 0:00"},
        {"all three found early",
         {"a/1.txt", "b/2.txt", "c/3.txt", "x/quorva.txt", "y/bivex.txt", "z/helion.txt"},
         0,
         "Search complete: all three version files found.",
         "4 folders scanned, 3 files matched in 0:00"},
        {"cancelled",
         {"a/1.txt", "b/2.txt", "c/3.txt", "d/4.txt", "e/5.txt", "f/6.txt"},
         6,
         "Search cancelled.",
         "6 folders scanned, 4 files matched in 0:00"},
    };
    for (const Row& r : rows) {
        TestSystem ts;
        auto& search = ts.sys->search;
        const auto& win = search.model();
        for (const std::string& rel : r.tree) {
            const std::string host = ts.host(kDload) + "/" + rel;
            if (rel.back() == '/')
                fs::create_directories(host);
            else
                writeFile(host, "x");
        }
        search.load();
        int checks = 0;
        std::vector<int64_t> changedAt;
        std::vector<long> folders;
        std::string last;
        std::function<void()> watch = [&] {
            ++checks;
            EXPECT_TRUE(win.lblProgress.visible) << r.name;
            EXPECT_EQ(win.lblScanFolder.text.rfind("Scanning " + kDload, 0), 0u) << r.name;
            if (win.lblProgress.text != last) {
                last = win.lblProgress.text;
                changedAt.push_back(ts.loop.nowMs());
                folders.push_back(std::stol(last));
            }
            if (checks == r.cancelAt) {
                search.cmdExit_Click();
                return;
            }
            ts.loop.sleep(40);
            ts.loop.callAt(ts.loop.nowMs(), [&] { ts.loop.post(watch); });
        };
        ts.loop.post(watch);
        ts.dialogs.setLenient(true);
        search.cmdSearch_Click();

        for (size_t i = 1; i < changedAt.size(); ++i) {
            EXPECT_GE(changedAt[i] - changedAt[i - 1], 100) << r.name;
            EXPECT_GE(folders[i], folders[i - 1]) << r.name;
        }
        EXPECT_GE(changedAt.size(), 2u) << r.name;  // it moved while walking
        EXPECT_EQ(win.lblScanFolder.text, r.ending) << r.name;
        EXPECT_EQ(win.lblProgress.text, r.totals) << r.name;
    }
}

TEST(SearchProgress, CountsAndElapsedTimeInWords) {
    EXPECT_EQ(inventory::groupedNumber(7), "7");
    EXPECT_EQ(inventory::groupedNumber(1234), "1,234");
    EXPECT_EQ(inventory::groupedNumber(100000), "100,000");
    EXPECT_EQ(inventory::elapsedText(9999), "0:09");
    EXPECT_EQ(inventory::elapsedText(754000), "12:34");
    EXPECT_EQ(inventory::elapsedText(3723000), "1:02:03");
}

TEST_F(Search, LoadWithoutDownloadFolderStartsFromTheCurrentDirectory) {
    search.load();
    EXPECT_EQ(win.dirList.path, search.currentDirectory());
    EXPECT_EQ(win.txtSearchSpec.text, "*.txt");
    EXPECT_EQ(win.filList.pattern, "*.txt");
    EXPECT_FALSE(win.screen.visible);
}

TEST_F(Search, SearchFirstOpensAHighlightedFolder) {
    put("a/helion.txt");
    search.load();
    search.dirList_Click(0);
    search.cmdSearch_Click();
    EXPECT_EQ(win.dirList.path, kDload + "\\a");
    EXPECT_TRUE(found().empty());
    EXPECT_TRUE(sys.found.SearchInProgress);  // until the next walk ends
}

TEST(IdentifyDrive, DriveTextGivesTheRoot) {
    TestSystem ts;
    auto& search = ts.sys->search;
    ts.sys->found.InstallDrive = "C:\\";
    struct Row {
        const char* text;
        const char* root;
    } rows[] = {{"c:", "C:\\"}, {"F: [data]", "F:\\"}, {"b:", "B:\\"},     {"G:", "G:\\"},
                {"h:", "H:\\"}, {"ab:", "ab"},         {"nocolon", "C:\\"}};
    for (const Row& r : rows) EXPECT_EQ(search.IdentifyDrive(r.text), r.root) << r.text;
}

TEST(Pattern, WildcardsIgnoreCase) {
    EXPECT_TRUE(inventory::matchesPattern("HELION.TXT", "*.txt"));
    EXPECT_TRUE(inventory::matchesPattern("readme", "*.*"));
    EXPECT_TRUE(inventory::matchesPattern("a.zip", "*.txt;*.zip"));
    EXPECT_TRUE(inventory::matchesPattern("dload5.zip", "dload?.zip"));
    EXPECT_FALSE(inventory::matchesPattern("helion.txt.bak", "*.txt"));
}

}  // namespace
}  // namespace nvx::test
