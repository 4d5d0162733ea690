// Reading the version files into the start screen's boxes.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSystem.h"

namespace nvx::test {
namespace {

using ui::Icon;

const char* kDload = "C:\\Program Files\\Norvane\\NVX\\dload";

struct Inventory : ::testing::Test {
    TestSystem ts;
    app::System& sys = *ts.sys;
    startscreen::Main& main = sys.startScreen.model();

    // A file under the download folder ("sub/helion.txt").
    void put(const std::string& rel, const std::string& bytes = "x") {
        writeFile(ts.host(kDload) + "/" + rel, bytes);
    }
    void read(const std::string& name, const std::string& folder = kDload) {
        sys.inventory.ReadVersionFile(folder, name);
    }
    void expectBox(const std::string& text, Icon icon, const std::string& title) {
        ts.dialogs.expect(ExpectedBox{text, ui::Answer::OK, ui::Buttons::OK, icon, title});
    }
};

TEST_F(Inventory, VersionIsShownUntrimmedWhenItsImageIsThere) {
    put("helion.txt", "; comment\r\nVERSION 3.10\r\n");
    put("nvupgrade/nv-helion/AXRJUMP.0");  // found whatever the case of its name
    put("quorva.txt", "VERSION2.04\r");    // CR alone ends a line too
    put("nvupgrade/nv-quorva/Qdrjump.0");
    read("helion.txt");
    read("quorva.txt");
    EXPECT_EQ(main.textHelion.text, " 3.10");
    EXPECT_EQ(main.textQuorva.text, "2.04");
    EXPECT_EQ(main.textBivex.text, "N/A");
    EXPECT_TRUE(ts.dialogs.shown().empty());
}

TEST_F(Inventory, FolderFromTheSearchEndsInASeparator) {
    put("pkg/helion.txt", "VERSION3.10\r\n");
    put("pkg/nvupgrade/nv-helion/Axrjump.0");
    read("helion.txt", std::string(kDload) + "\\pkg\\");
    EXPECT_EQ(main.textHelion.text, "3.10");
}

TEST_F(Inventory, MissingHelionImageGivesTheErrorThenTheWarning) {
    put("helion.txt", "VERSION3.10\r\n");
    expectBox("Missing Helion upgrade file(s), re-download from NV's web site..", Icon::Critical,
              "Helion Upgrade Files Missing..");
    expectBox("Could not refresh: helion Refresh incomplete!", Icon::Exclamation, "");
    read("helion.txt");
    EXPECT_EQ(main.textHelion.text, "N/A");
}

TEST_F(Inventory, MissingQuorvaImageOrBivexArchiveGivesOneError) {
    put("quorva.txt", "VERSION2.04\r\n");
    put("bivex.txt", "VERSION1.20\r\nFRONTEND21.05\r\n");
    put("fe/dload.zip");  // firm/dload.zip missing
    expectBox("Missing Quorva upgrade file(s), re-download from NV's web site..", Icon::Critical,
              "Quorva Upgrade Files Missing..");
    expectBox("Missing Bivex upgrade file(s), re-download from NV's web site..", Icon::Critical,
              "Bivex Upgrade File Missing..");
    read("quorva.txt");
    read("bivex.txt");
    EXPECT_EQ(main.textQuorva.text, "N/A");
    EXPECT_EQ(main.textBivex.text, "N/A");
    // The reading stopped at the VERSION line: the FRONTEND2 line was not seen.
    EXPECT_EQ(sys.inventory.BivexFrontEnd2, "");
}

TEST_F(Inventory, UnreadableVersionFileWarnsAndShowsNA) {
    main.textQuorva.text = "2.04";
    expectBox("Could not refresh: quorva Refresh incomplete!", Icon::Exclamation, "");
    read("quorva.txt");
    EXPECT_EQ(main.textQuorva.text, "N/A");
}

TEST_F(Inventory, WithoutVersionLineNothingIsCheckedOrChanged) {
    main.textHelion.text = "3.00";
    put("helion.txt",
        "VERSIONS are elsewhere\r\n");      // begins with VERSION: value "S are elsewhere"
    put("quorva.txt", "version 2.04\r\n");  // keywords are case-sensitive
    put("nvupgrade/nv-helion/Axrjump.0");
    read("quorva.txt");
    EXPECT_EQ(main.textQuorva.text, "N/A");
    read("helion.txt");
    EXPECT_EQ(main.textHelion.text, "S are elsewhere");
    EXPECT_TRUE(ts.dialogs.shown().empty());
}

// The Bivex box: second front-end version, "\ ", Bivex version, in 10-point
// type, composed at every FRONTEND line with the values known by then.
struct BivexCase {
    const char* name;
    std::string file;
    std::string box;
    bool frontEnd106;
};

void PrintTo(const BivexCase& c, std::ostream* os) { *os << c.name; }

class BivexBox : public Inventory, public ::testing::WithParamInterface<BivexCase> {};

TEST_P(BivexBox, ComposesFromTheLinesRead) {
    const BivexCase& c = GetParam();
    put("fe/dload.zip");
    put("firm/dload.zip");
    put("bivex.txt", c.file);
    read("bivex.txt");
    EXPECT_EQ(main.textBivex.text, c.box);
    EXPECT_EQ(main.textBivexFontPt, c.box == "N/A" ? 11.25 : 10.0);
    EXPECT_EQ(sys.transfer_flags.BivexFrontEnd106, c.frontEnd106);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BivexBox,
    ::testing::Values(
        BivexCase{"VersionOnlyLeavesTheBox", "VERSION1.20\r\n", "N/A", false},
        BivexCase{"FrontEnd2", "VERSION1.20\r\nFRONTEND21.05\r\n", "1.05\\ 1.20", false},
        BivexCase{"FrontEnd2Of106", "VERSION1.20\r\nFRONTEND21.06\r\n", "1.06\\ 1.20", true},
        BivexCase{"FrontEndOf106", "VERSION1.20\r\nFRONTEND1.06\r\n", "\\ 1.20", true},
        // Compared exactly: a separating space keeps the flag down.
        BivexCase{"SpacedValueIsNot106", "VERSION 1.20\r\nFRONTEND2 1.06\r\n", " 1.06\\  1.20",
                  false},
        // The VERSION line after the front end: the box keeps the old composition.
        BivexCase{"VersionAfterFrontEnd", "FRONTEND21.05\r\nVERSION1.20\r\n", "1.05\\ ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Inventory, FrontEndValuesOutliveTheFileTheyCameFrom) {
    put("fe/dload.zip");
    put("firm/dload.zip");
    put("bivex.txt", "VERSION1.20\r\nFRONTEND21.05\r\n");
    read("bivex.txt");
    // A FRONTEND line in another model's file composes with what bivex.txt left.
    put("quorva.txt", "FRONTEND9\r\n");
    read("quorva.txt");
    EXPECT_EQ(main.textBivex.text, "1.05\\ 1.20");
    EXPECT_EQ(main.textQuorva.text, "N/A");
}

TEST_F(Inventory, RefreshReadsTheDownloadFolderOnly) {
    put("pkg/helion.txt", "VERSION3.10\r\n");
    put("pkg/quorva.txt", "VERSION2.04\r\n");
    put("pkg/bivex.txt", "VERSION1.20\r\nFRONTEND21.05\r\n");
    put("pkg/nvupgrade/nv-helion/Axrjump.0");
    put("pkg/nvupgrade/nv-quorva/Qdrjump.0");
    put("pkg/fe/dload.zip");
    put("pkg/firm/dload.zip");

    // Start-up finds the packages in their subfolder... (run from drive C:
    // on Windows every folder is on some drive, and the search's install
    // drive is the current folder's)
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(ts.host("C:\\"));
    sys.form1.screen.loaded = true;
    sys.search.load();
    std::filesystem::current_path(before);
    sys.startScreen.show();
    EXPECT_EQ(main.textHelion.text, "3.10");
    EXPECT_EQ(main.textQuorva.text, "2.04");
    EXPECT_EQ(main.textBivex.text, "1.05\\ 1.20");
    EXPECT_TRUE(ts.dialogs.shown().empty());
    EXPECT_TRUE(sys.inventory.Timer1().enabled());
    ts.loop.advance(1000);
    EXPECT_FALSE(sys.inventory.Timer1().enabled());

    // ... a refresh looks in the download folder itself and finds nothing.
    for (const char* base : {"bivex", "helion", "quorva"})
        expectBox(std::string("Could not refresh: ") + base + " Refresh incomplete!",
                  Icon::Exclamation, "");
    sys.startScreen.Command3_Click();
    EXPECT_EQ(main.textHelion.text, "N/A");
    EXPECT_EQ(main.textQuorva.text, "N/A");
    EXPECT_EQ(main.textBivex.text, "N/A");
}

}  // namespace
}  // namespace nvx::test
