// The download center's window on a stand-in browser (virtual time), and
// what happens to a download: where it is saved, what a failure leaves,
// and the unpacking of a package into the download folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "download/DownloadCenter.h"
#include "download/Unpack.h"
#include "support/TestSystem.h"
#include "support/Zip.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;
using download::DownloadEnd;
using ui::Answer;
using ui::Icon;

// The download folder as the program names it, a Windows path. Tests reach the real directory
// through dload(), which maps it with ts.host; planUnpack takes this form as it stands, together
// with the path map.
const char* kDload = "C:\\Program Files\\Norvane\\NVX\\dload";

// Loads nothing: it records what the center asks for and answers from plain fields that a test may
// change between two ticks. navigate() reports success every time, so these tests cover no refused
// navigation.
struct FakeBrowser : download::Browser {
    std::vector<std::string> navigated;
    int backs = 0;
    bool canGoBack = false;
    bool loading = false;
    std::string title;
    bool navigate(const std::string& a) override {
        navigated.push_back(a);
        return true;
    }
    bool goBack() override {
        // Counted before the answer, so a call that fails still shows. With canGoBack left false,
        // the Back test expects one call and no dialog.
        ++backs;
        return canGoBack;
    }
    bool busy() const override { return loading; }
    int cancels = 0;
    void cancelDownload() override { ++cancels; }
    std::string locationName() const override { return title; }
};

// Members are initialised in the order they are declared: sys, center and form are references into
// ts, so ts must stay first. Tests read the window through the const form and drive it through the
// center's event handlers.
struct DownloadCenterTest : ::testing::Test {
    TestSystem ts;
    app::System& sys = *ts.sys;
    download::DownloadCenter& center = sys.download;
    const download::FrmBrowser& form = sys.download.form();
    FakeBrowser browser;
    int loads = 0;
    void SetUp() override {
        center.pageFolder = ts.dir.file("state");
        // The fixture keeps ownership of the browser and lends out a plain pointer. The count of
        // loads tells a window loaded afresh from one that was only raised, since both hand out
        // the same object.
        center.loadBrowser = [this] {
            ++loads;
            return &browser;
        };
    }
    void setHost(const std::string& host) { ts.config->set("Download", "Host", host); }
    std::string dload(const std::string& rel = {}) {
        return ts.host(kDload) + (rel.empty() ? "" : "/" + rel);
    }
    // Paths of the regular files below a folder, relative to it and sorted, because directory
    // order is unspecified. A folder that does not exist gives an empty list through the error
    // code instead of an exception. Empty directories do not show, and linked directories are not
    // entered.
    std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A download of `name` through the window's events; returns the file
    // the browser was told to write.
    std::string startDownload(const std::string& name, const std::string& bytes) {
        // The order follows a real download: the center turns the page's name into a target,
        // downloadStarted answers with the partial file's path, and only then are bytes written
        // there. The caller still has to end it with downloadFinished or the cancel button.
        const std::string target = center.downloadTarget(name);
        const std::string partial = center.downloadStarted(target);
        writeFile(partial, bytes);
        // The total is reported as twice what was written, so the window stands at half: "hello"
        // gives 5 of 10 bytes, 50 percent.
        center.downloadProgress(static_cast<int64_t>(bytes.size()),
                                static_cast<int64_t>(bytes.size()) * 2);
        return partial;
    }
};

// A bare host gets https, while a scheme that is given is kept, http included. Surrounding blanks
// and a final slash are dropped, so the join has one slash, and a path such as /mirror stays in
// front of the page path.
TEST_F(DownloadCenterTest, TheUpgradePageIsTheHostSettingFollowedByThePagePath) {
    const struct {
        const char* host;
        const char* page;
    } cases[] = {
        {"downloads.example.com", "https://downloads.example.com/html/support/upgrade/index.html"},
        {"  http://127.0.0.1:8080/ ", "http://127.0.0.1:8080/html/support/upgrade/index.html"},
        {"https://example.org/mirror",
         "https://example.org/mirror/html/support/upgrade/index.html"},
    };
    for (const auto& c : cases) {
        setHost(c.host);
        EXPECT_EQ(center.upgradePage(), c.page) << c.host;
    }
}

// The start screen's button does the whole opening: it loads the browser, shows the form, fills
// the address box, navigates once and starts the timer. The later tests rely on this sequence as
// their starting point.
TEST_F(DownloadCenterTest, LoadShowsTheWindowWithBackOnlyAndOpensTheHomeAddress) {
    setHost("http://127.0.0.1:8080");
    sys.startScreen.Command1_Click();
    const std::string page = "http://127.0.0.1:8080/html/support/upgrade/index.html";
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(form.screen.loaded);
    EXPECT_TRUE(form.screen.visible);
    EXPECT_EQ(form.screen.caption, "NVX Thermal Cycler Updater Utilities Download Center");
    ASSERT_EQ(form.tbToolBar.size(), 1u);
    EXPECT_EQ(form.tbToolBar[0].key, "Back");
    EXPECT_TRUE(form.cboAddress.locked);
    EXPECT_EQ(form.cboAddress.left, 50);
    EXPECT_EQ(form.cboAddress.top, 330);
    EXPECT_EQ(form.cboAddress.width, download::FrmBrowser::kInnerWidthTwips - 4000);
    EXPECT_EQ(form.brwWebBrowser.width, download::FrmBrowser::kInnerWidthTwips - 100);
    EXPECT_EQ(form.cboAddress.text, page);
    EXPECT_EQ(form.cboAddress.items, std::vector<std::string>{page});
    EXPECT_EQ(browser.navigated, std::vector<std::string>{page});
    EXPECT_TRUE(center.timTimer().enabled());
    // The caption test advances the virtual clock by this same 5 to get one tick.
    EXPECT_EQ(center.timTimer().interval(), 5);
}

TEST_F(DownloadCenterTest, CaptionReadsWorkingWhileBusyAndThePageNameOnceLoaded) {
    setHost("example.com");
    // Set before the click, so that the first timer tick already finds the browser busy.
    browser.loading = true;
    sys.startScreen.Command1_Click();
    ts.loop.advance(5);
    EXPECT_EQ(form.screen.caption, "Working...");
    browser.loading = false;
    browser.title = "Upgrade packages";
    ts.loop.advance(5);
    // The timer polls busy() and stops itself at the first tick that finds the browser idle. The
    // page's name reaches the caption only through DocumentComplete.
    EXPECT_FALSE(center.timTimer().enabled());
    EXPECT_EQ(form.screen.caption, "Working...");  // the tick leaves the caption
    center.brwWebBrowser_DocumentComplete();
    EXPECT_EQ(form.screen.caption, "Upgrade packages");
}

TEST_F(DownloadCenterTest, BackAndTheAddressBoxDriveTheBrowserAndFailSilently) {
    setHost("example.com");
    sys.startScreen.Command1_Click();
    // Forgets the navigation made by opening the window, so what is counted below comes from the
    // address box alone.
    browser.navigated.clear();
    center.tbToolBar_ButtonClick("Back");  // no earlier page: the failure is ignored
    EXPECT_EQ(browser.backs, 1);
    // A key other than Enter (13) must not navigate.
    center.cboAddress_KeyPress('a');
    EXPECT_TRUE(browser.navigated.empty());
    // Stopped by hand, because opening the window had already started it: the check that it is
    // enabled at the end then proves that navigating from the address box starts it again.
    center.timTimer().stop();
    center.cboAddress_KeyPress(13);
    center.cboAddress_Click();
    EXPECT_EQ(browser.navigated, std::vector<std::string>(2, form.cboAddress.text));
    EXPECT_TRUE(center.timTimer().enabled());
    EXPECT_TRUE(ts.dialogs.shown().empty());
}

TEST_F(DownloadCenterTest, ASecondClickOnlyRaisesAndAClosedWindowLoadsAfresh) {
    setHost("example.com");
    sys.startScreen.Command1_Click();
    center.brwWebBrowser_DocumentComplete();
    // Compared as a difference, since opening the window may have raised it already.
    const auto raised = form.raised;
    sys.startScreen.Command1_Click();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(browser.navigated.size(), 1u);
    EXPECT_EQ(form.raised, raised + 1);

    // A made-up address shows that unloading sets HomeAddress back from the Host setting. The
    // show() after it must then load a browser and navigate a second time, with the first caption
    // back in place.
    center.HomeAddress = "http://elsewhere.example/";
    center.Form_Unload();
    EXPECT_FALSE(form.screen.loaded);
    EXPECT_FALSE(form.screen.visible);
    EXPECT_EQ(center.HomeAddress, "https://example.com/html/support/upgrade/index.html");
    center.show();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(browser.navigated.size(), 2u);
    EXPECT_EQ(form.screen.caption, "NVX Thermal Cycler Updater Utilities Download Center");
}

TEST_F(DownloadCenterTest, WithoutAHostTheWindowOpensOurPageThatSaysHowToSetIt) {
    sys.startScreen.Command1_Click();
    ASSERT_EQ(browser.navigated.size(), 1u);
    const std::string address = browser.navigated[0];
    ASSERT_EQ(address.rfind("file://", 0), 0u) << address;
    const std::string page = readFile(address.substr(7));
    EXPECT_NE(page.find("[Download]"), std::string::npos);
    EXPECT_NE(page.find("Host="), std::string::npos);
    EXPECT_NE(page.find(ts.config->configFile()), std::string::npos);
    EXPECT_NE(page.find("/html/support/upgrade/index.html"), std::string::npos);
}

TEST_F(DownloadCenterTest, WithoutAnEmbeddedBrowserThePageOpensInTheDesktopBrowser) {
    // An empty loader means that no browser can be embedded. The address then goes to the process
    // launcher and the form stays unloaded, so the second click below takes the same road again.
    center.loadBrowser = nullptr;
    setHost("example.com");
    sys.startScreen.Command1_Click();
    EXPECT_EQ(ts.process.addresses,
              std::vector<std::string>{"https://example.com/html/support/upgrade/index.html"});
    EXPECT_FALSE(form.screen.loaded);

    // Now the launcher fails as well. The message has to carry the full address, as it is the
    // user's last way to the page.
    ts.process.openResult = platform::ShellCode::NoAssociation;
    ts.dialogs.expect(
        ExpectedBox{"The download center cannot be shown: no web browser could be started on this "
                    "computer.  Open https://example.com/html/support/upgrade/index.html in a web "
                    "browser to download the upgrade packages.",
                    Answer::OK, ui::Buttons::OK, Icon::Information, std::nullopt});
    sys.startScreen.Command1_Click();
}

// ------------------------------------------------------------ downloads

TEST_F(DownloadCenterTest, ADownloadLandsInTheDownloadFolderUnderATemporaryNameUntilComplete) {
    const std::string partial = startDownload("notes.txt", "hello");
    EXPECT_EQ(partial, dload("notes.txt.part"));
    EXPECT_EQ(form.download.percent, 50);
    // Completion gives the file its final name; the listing that follows shows that no .part file
    // stays beside it.
    center.downloadFinished({DownloadEnd::Kind::Completed, ""});
    EXPECT_EQ(filesIn(dload()), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(readFile(dload("notes.txt")), "hello");
    // A name from the page cannot point elsewhere.
    EXPECT_EQ(center.downloadTarget("../../etc/passwd"), dload("passwd"));
    EXPECT_EQ(center.downloadTarget(".hidden"), dload("hidden"));
}

TEST_F(DownloadCenterTest, AFailedDownloadLeavesNoPartialFileAndSaysWhy) {
    const struct {
        DownloadEnd::Kind kind;
        const char* reason;
        const char* message;  // empty: none
    } cases[] = {
        {DownloadEnd::Kind::DiskFull, "", "The download of pkg.zip failed: the disk is full."},
        {DownloadEnd::Kind::ConnectionLost, "",
         "The download of pkg.zip failed: the connection to the server was lost."},
        {DownloadEnd::Kind::Failed, "Server refused",
         "The download of pkg.zip failed: Server refused."},
        {DownloadEnd::Kind::Cancelled, "", ""},
    };
    // The partial file has a name of its own, so a failed second download must leave this finished
    // copy as it was. Each round checks both its presence and its contents.
    writeFile(dload("pkg.zip"), "an earlier complete copy");
    for (const auto& c : cases) {
        // A cancelled download has an empty message: the user asked for it, so no box is expected.
        if (*c.message)
            ts.dialogs.expect(ExpectedBox{
                std::string(c.message) +
                    "  The partial file has been removed; please download it again.",
                Answer::OK, ui::Buttons::OK, Icon::Critical, std::string(download::kCaption)});
        // Every round starts the same name again, which also shows that the failure before it did
        // not leave the center occupied.
        startDownload("pkg.zip", "half a package");
        center.downloadFinished({c.kind, c.reason});
        EXPECT_EQ(filesIn(dload()), std::vector<std::string>{"pkg.zip"}) << c.message;
        EXPECT_EQ(readFile(dload("pkg.zip")), "an earlier complete copy");
    }
}

// A folder that cannot be written fails at once with the cause, instead of
// a download that waits at 0 % for ever; the next download starts freely.
TEST_F(DownloadCenterTest, AnUnwritableFolderFailsAtOnceAndTheNextDownloadStarts) {
    // Permission bits do not hold root back, so the folder below would be writable and the failure
    // would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    const std::string locked = ts.dir.file("locked");
    fs::create_directories(locked);
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    ts.dialogs.expectPrefix("The download of pkg.zip cannot be saved in " + locked +
                            " (Permission denied).  Nothing was downloaded.");
    // The empty path tells the caller that there is no file to write. The failure is final at this
    // point, without a downloadFinished call.
    EXPECT_EQ(center.downloadStarted(locked + "/pkg.zip"), "");
    EXPECT_EQ(form.download.text, "pkg.zip: download failed");
    EXPECT_FALSE(form.download.cancellable);
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(startDownload("pkg.zip", "ok"), dload("pkg.zip.part"));
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

// Every download can be cancelled, even one the browser never reports on
// again; its partial file goes and the next one can start.
TEST_F(DownloadCenterTest, CancelEndsAnyDownloadAndFreesTheWayForTheNext) {
    center.show();
    const std::string partial = startDownload("pkg.zip", "half");
    EXPECT_TRUE(form.download.cancellable);
    // The center passes the cancel on to the browser but does not wait for its word: the text, the
    // button and the partial file are checked straight after the click.
    center.cmdCancelDownload_Click();
    EXPECT_EQ(browser.cancels, 1);
    EXPECT_EQ(form.download.text, "pkg.zip: download cancelled");
    EXPECT_FALSE(form.download.cancellable);
    EXPECT_FALSE(fileExists(partial));
    // A late word from the browser about it changes nothing.
    center.downloadFinished({DownloadEnd::Kind::Failed, "late"});
    EXPECT_EQ(startDownload("pkg.zip", "again"), dload("pkg.zip.part"));
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

// ------------------------------------------------------------ unpacking

TEST(UnpackNames, OnlyNamesThatStayInTheFolderAreKept) {
    const struct {
        const char* name;
        const char* kept;  // empty: refused
    } cases[] = {
        {"helion.txt", "helion.txt"},
        {"nvupgrade\\nv-helion\\Axrjump.0", "nvupgrade/nv-helion/Axrjump.0"},
        {"./fe//dload.zip", "fe/dload.zip"},
        {"../evil.txt", ""},
        {"fe/../../evil.txt", ""},
        {"fe\\..\\..\\evil.txt", ""},
        {"/etc/passwd", ""},
        {"\\windows\\evil.txt", ""},
        {"C:\\evil.txt", ""},
        {"c:evil.txt", ""},
        {"a..b/c", "a..b/c"},
    };
    // Backslashes count as separators, and "." and empty parts drop out, so "./fe//dload.zip"
    // becomes "fe/dload.zip". Two dots refuse a name only as a whole part, which is why "a..b/c"
    // passes. A drive letter refuses it even without a slash after it.
    for (const auto& c : cases) EXPECT_EQ(download::relativeName(c.name), c.kept) << c.name;
}

TEST_F(DownloadCenterTest, APackageIsUnpackedAfterTheQuestionAndTheVersionsAreRefreshed) {
    writeFile(dload("helion.txt"), "VERSION3.00\r\n");
    // Differs from the archive's spelling in case only. On a file system that tells case apart, a
    // plain write would leave two images side by side.
    writeFile(dload("nvupgrade/NV-HELION/AXRJUMP.0"), "old image");
    const std::string zip = ts.dir.file("pkg.zip");
    writeZip(zip, {{"helion.txt", "VERSION3.10\r\n", ""},
                   {"nvupgrade/nv-helion/Axrjump.0", "new image", ""},
                   {"readme.txt", "notes", ""}});
    sys.startScreen.model().textHelion.text = "3.00";
    // The download carries the bytes of a real archive, so that the finished file can be opened
    // and its contents offered.
    const std::string partial = startDownload("pkg.zip", readFile(zip));
    ts.dialogs.expect(ExpectedBox{
        "Unpack pkg.zip into the download folder C:\\Program Files\\Norvane\\NVX\\dload ?"
        "\n\nIt writes 3 files:"
        "\n    helion.txt    (replaces the file there)"
        "\n    nvupgrade\\nv-helion\\Axrjump.0    (replaces the file there)"
        "\n    readme.txt"
        "\n\n2 files are already there and will be replaced.  Unpack and replace?",
        Answer::Yes, ui::Buttons::YesNo, Icon::Question, std::string(download::kCaption)});
    // The refresh that follows reads every model; the two absent ones say so.
    ts.dialogs.expect("Could not refresh: bivex Refresh incomplete!");
    ts.dialogs.expect("Could not refresh: quorva Refresh incomplete!");
    // The whole chain runs inside this call: final name, plan, question, unpacking and refresh of
    // the versions. The boxes it shows must therefore be expected beforehand, in this order.
    center.downloadFinished({DownloadEnd::Kind::Completed, ""});
    EXPECT_EQ(sys.startScreen.model().textHelion.text, "3.10");
    // Existing names are matched without regard to case: one image, replaced.
    EXPECT_EQ(filesIn(dload()),
              (std::vector<std::string>{"helion.txt", "nvupgrade/NV-HELION/AXRJUMP.0", "pkg.zip",
                                        "readme.txt"}));
    EXPECT_EQ(readFile(dload("nvupgrade/NV-HELION/AXRJUMP.0")), "new image");
    EXPECT_EQ(form.download.text, "pkg.zip unpacked: 3 files");
}

// The archive already lies in the download folder and is offered directly, without a download
// before it. After No, neither the replaced file nor the new one may be written.
TEST_F(DownloadCenterTest, NoToTheQuestionWritesNothing) {
    writeFile(dload("helion.txt"), "VERSION3.00\r\n");
    const std::string zip = dload("pkg.zip");
    writeZip(zip, {{"helion.txt", "VERSION3.10\r\n", ""}, {"new.txt", "x", ""}});
    ts.dialogs.expectPrefix("Unpack pkg.zip into the download folder", Answer::No);
    center.offerUnpack(zip);
    EXPECT_EQ(filesIn(dload()), (std::vector<std::string>{"helion.txt", "pkg.zip"}));
    EXPECT_EQ(readFile(dload("helion.txt")), "VERSION3.00\r\n");
}

TEST_F(DownloadCenterTest, AnArchiveWithANameLeavingTheFolderOrALinkIsRefusedWhole) {
    // The parent of the download folder, where "../evil.txt" would land if the name were followed.
    const std::string outside = ts.dir.file("drive_c/Program Files/Norvane/NVX/evil.txt");
    const struct {
        const char* what;
        std::vector<ZipMember> members;
        const char* listed;
    } cases[] = {
        {"dot-dot", {{"helion.txt", "VERSION9\r\n", ""}, {"../evil.txt", "x", ""}}, "../evil.txt"},
        {"backslashes",
         {{"helion.txt", "VERSION9\r\n", ""}, {"fe\\..\\..\\evil.txt", "x", ""}},
         "fe/../../evil.txt"},
        {"absolute",
         {{"/tmp/nvx-evil.txt", "x", ""}, {"helion.txt", "VERSION9\r\n", ""}},
         "/tmp/nvx-evil.txt"},
        {"link", {{"fe", "", "../.."}, {"helion.txt", "VERSION9\r\n", ""}}, "fe"},
    };
    // Each archive also holds a harmless helion.txt, placed before or after the bad member. It
    // must not be written either: one bad name refuses the archive before anything is unpacked,
    // and no question is asked. The box lists names with their backslashes already turned, as in
    // "fe/../../evil.txt".
    for (const auto& c : cases) {
        const std::string zip = ts.dir.file("bad.zip");
        writeZip(zip, c.members);
        ts.dialogs.expect(
            ExpectedBox{"bad.zip is not unpacked: it holds names that would be written outside the "
                        "download folder, or links:\n    " +
                            std::string(c.listed) + "\n\nNothing was written.",
                        Answer::OK, ui::Buttons::OK, Icon::Critical, std::nullopt});
        center.offerUnpack(zip);
        EXPECT_TRUE(filesIn(dload()).empty()) << c.what;
        EXPECT_FALSE(fileExists(outside)) << c.what;
        EXPECT_FALSE(fileExists("/tmp/nvx-evil.txt")) << c.what;
    }
}

TEST_F(DownloadCenterTest, ADamagedArchiveChangesNothingAndLeavesNoTemporaryFiles) {
    writeFile(dload("helion.txt"), "VERSION3.00\r\n");
    std::string noise(200000, '\0');
    unsigned seed = 7;
    // Pseudo-random bytes hardly compress, so the member takes up about 200000 bytes in the
    // archive and an offset of 100000 falls well inside it. The fixed seed gives the same noise on
    // every run.
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    const std::string zip = ts.dir.file("pkg.zip");
    writeZip(zip,
             {{"helion.txt", "VERSION3.10\r\n", ""}, {"nvupgrade/nv-helion/big.bin", noise, ""}});
    std::string bytes = readFile(zip);
    const size_t middle = bytes.find("big.bin") + 100000;  // inside the second member's data
    // Only packed data is inverted; the headers and the directory stay whole. The archive can
    // therefore still be planned and the question asked, and the damage comes to light during
    // unpacking.
    for (size_t i = middle; i < middle + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    writeFile(zip, bytes);

    ts.dialogs.expectPrefix("Unpack pkg.zip into the download folder", Answer::Yes);
    ts.dialogs.expectPrefix("pkg.zip could not be unpacked (");
    center.offerUnpack(zip);
    EXPECT_THAT(ts.dialogs.shown().back().text,
                ::testing::EndsWith("No file in the download folder was changed."));
    // helion.txt comes first in the archive and is undamaged, yet keeps its old contents: nothing
    // may be replaced until every member has unpacked well.
    EXPECT_EQ(readFile(dload("helion.txt")), "VERSION3.00\r\n");
    EXPECT_EQ(filesIn(dload()), std::vector<std::string>{"helion.txt"});
}

// A folder of the plan replaced by a link while the question is open: the
// unpacking stops and writes nothing, inside the folder or where the link
// points.
TEST_F(DownloadCenterTest, AFolderSwappedForALinkAfterThePlanReceivesNothing) {
    const std::string outside = ts.dir.file("outside");
    fs::create_directories(outside);
    fs::create_directories(dload("nvupgrade"));
    const std::string zip = ts.dir.file("pkg.zip");
    writeZip(zip, {{"helion.txt", "VERSION3.10\r\n", ""}, {"nvupgrade/pwn.txt", "x", ""}});
    // Planned while nvupgrade is still a real folder. The assertion after it makes sure that the
    // later failure comes from unpack() and not from the plan.
    const auto plan = download::planUnpack(zip, kDload, sys.svc.paths);
    ASSERT_TRUE(plan.readable && plan.refused.empty() && plan.tooLarge.empty());
    fs::remove(dload("nvupgrade"));
    fs::create_directory_symlink(outside, dload("nvupgrade"));
    const auto r = download::unpack(zip, plan);
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.error, ::testing::HasSubstr("nvupgrade: is not a folder (a link or a file)"));
    // Checked separately, because filesIn does not enter a linked directory and would miss a file
    // written through it.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(filesIn(dload()), std::vector<std::string>{});
}

// Archives that unpack to far more than they are: refused before anything
// is written for what they declare, stopped for what they hold.
TEST_F(DownloadCenterTest, OversizedArchivesAreRefusedOrStopped) {
    const std::string zeros(2 << 20, '\0');  // 2 MiB, a few KiB packed
    const std::string zip = ts.dir.file("bomb.zip");
    writeZip(zip, {{"helion.txt", "VERSION3.10\r\n", ""}, {"big.bin", zeros, ""}});
    const uint64_t packed = fs::file_size(zip);
    const struct {
        const char* what;
        // The first value caps the unpacked total, the second is the space to stay free, the third
        // the ratio and the last the free space assumed. In "free space" 2.5 MiB is free and 1 MiB
        // is reserved, leaving 1.5 MiB for 2 MiB of data; the message rounds 2.5 down to 2. In
        // "within" 4 MiB less 1 leaves 3, which is enough.
        download::UnpackLimits limits;
        std::string refusal;  // empty: unpacked
    } cases[] = {
        {"total",
         {1 << 20, 0, 100000, 0, uint64_t{1} << 40},
         "it unpacks to 2 MiB, more than the limit of 1 MiB"},
        {"ratio",
         {uint64_t{1} << 30, 0, 100, 1 << 20, uint64_t{1} << 40},
         "it unpacks to 2 MiB from " + std::to_string(packed >> 10) +
             " KiB, more than 100 times its own size"},
        {"free space",
         {uint64_t{1} << 30, 1 << 20, 100000, 0, uint64_t{5} << 20 >> 1},
         "it unpacks to 2 MiB and only 2 MiB is free on the disk, of which 1 MiB is to stay "
         "free"},
        {"within", {uint64_t{1} << 30, 1 << 20, 100000, 0, uint64_t{4} << 20}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with no folder, so a big.bin found afterwards comes from this case.
        fs::remove_all(dload());
        center.unpackLimits = c.limits;
        if (c.refusal.empty()) {
            ts.dialogs.expectPrefix("Unpack bomb.zip into the download folder", Answer::Yes);
            ts.dialogs.setLenient(true);  // the versions' refresh that follows
        } else {
            ts.dialogs.expect(
                ExpectedBox{"bomb.zip is not unpacked: " + c.refusal + ".\n\nNothing was written.",
                            Answer::OK, ui::Buttons::OK, Icon::Critical, std::nullopt});
        }
        center.offerUnpack(zip);
        ts.dialogs.setLenient(false);
        EXPECT_EQ(fileExists(dload("big.bin")), c.refusal.empty());
    }

    // An entry that holds more than it declares is stopped at that size.
    std::string bytes = readFile(zip);
    int patched = 0;
    // A zip archive states a member's unpacked size twice: at offset 22 of its local header, with
    // the name at 30, and at offset 24 of its directory entry, with the name at 46. Both are
    // changed, so that they agree with each other and only the data contradicts them.
    for (const auto& [header, sizeAt, nameAt] :
         {std::tuple{"PK\x03\x04", 22, 30}, std::tuple{"PK\x01\x02", 24, 46}}) {
        for (size_t at = bytes.find(header); at != std::string::npos;
             at = bytes.find(header, at + 1)) {
            // Passes over helion.txt's headers, and over a signature that turns up by chance
            // within packed data.
            if (bytes.compare(at + nameAt, 7, "big.bin") != 0) continue;
            // Little-endian, lowest byte first: 1000 is written as E8 03 00 00.
            for (int i = 0; i < 4; ++i) bytes[at + sizeAt + i] = static_cast<char>(1000 >> (8 * i));
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2);
    writeFile(zip, bytes);
    center.unpackLimits = {};
    const auto plan = download::planUnpack(zip, kDload, sys.svc.paths);
    ASSERT_TRUE(plan.readable) << plan.error;
    // The plan goes by the declared sizes, the patched 1000 and the 13 bytes of helion.txt, so its
    // limits see nothing unusual. The excess can only be noticed while big.bin is being unpacked.
    ASSERT_EQ(plan.declaredTotal, 1000u + 13u);
    // Clears away what the "within" case unpacked, so the empty listing at the end speaks for this
    // attempt alone.
    fs::remove_all(dload());
    const auto r = download::unpack(zip, plan);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "big.bin: holds more than the archive says (1000 bytes)");
    EXPECT_EQ(filesIn(dload()), std::vector<std::string>{});
}

// A server's error page saved under the package's name. The user is told that it is no archive,
// and the file itself stays where it is.
TEST_F(DownloadCenterTest, AFileThatIsNoArchiveIsSaidSo) {
    writeFile(dload("pkg.zip"), "<html>not found</html>");
    ts.dialogs.expectPrefix("pkg.zip is not a zip archive that can be read (");
    center.offerUnpack(dload("pkg.zip"));
    EXPECT_EQ(filesIn(dload()), std::vector<std::string>{"pkg.zip"});
}

}  // namespace
}  // namespace nvx::test
