// The pieces of a flash run on their own: the command set, the timed flash
// initialisation, loading an image and streaming its records.
#include <filesystem>
#include <string>
#include <vector>

#include "flash/FlashFixture.h"

namespace nvx::test {
namespace {

TEST_F(FlashTest, InitPageBuildsTheChosenModelsCommandSet) {
    auto& l = link();
    // Stale values go in first, so the zeros, the 1 and the cleared flag checked after
    // Command17_Click can only come from its reset.
    l.FlashInitState = 5;
    l.ImageIndex = 7;
    l.PacketErrors = 3;
    l.Streaming = true;
    sys().startScreen.chooseModel(false, true);
    sys().flasher.Command17_Click();
    EXPECT_EQ(l.FlashMaskCommand, "flashmask 33277,33277;");
    EXPECT_EQ(l.FlashZeroCommand, "flash 0,0;");
    EXPECT_EQ(l.EraseCommand, "nuke 24651,11730;");
    EXPECT_EQ(l.ImageFolder, "C:\\Program Files\\Norvane\\NVX\\dload\\nvupgrade\\nv-quorva\\");
    // The table is filled from index 1: the Q group takes 1 to 9 and the T group 10 to 18, so
    // checking both ends of each group pins the layout.
    EXPECT_EQ(l.ImageCommands[1], "flash \"QJMP\",24651,11730,0;");
    EXPECT_EQ(l.ImageCommands[9], "flash \"QMAI\",24651,11730,120;");
    EXPECT_EQ(l.ImageCommands[10], "flash \"TJMP\",24651,11730,0;");
    EXPECT_EQ(l.ImageCommands[18], "flash \"TMAI\",24651,11730,120;");
    EXPECT_EQ(l.FlashInitState, 1);
    EXPECT_EQ(l.ImageIndex, 0);
    EXPECT_EQ(l.PacketErrors, 0);
    EXPECT_FALSE(l.Streaming);

    // A Helion set built afterwards keeps the Quorva's second group.
    sys().startScreen.chooseModel(true, false);
    sys().flasher.InitPage();
    EXPECT_EQ(l.FlashMaskCommand, "flashmask 33277;");
    EXPECT_EQ(l.FlashZeroCommand, "flash 0;");
    EXPECT_EQ(l.EraseCommand, "nuke 24651,11730;");
    EXPECT_EQ(l.ImageFolder, "C:\\Program Files\\Norvane\\NVX\\dload\\nvupgrade\\nv-helion\\");
    const std::vector<std::string> helion = {
        "",
        "flash \"JUMP\",24651,11730,0;",
        "flash \"CTRL\",24651,11730,16;",
        "flash \"EXEC\",24651,11730,24;",
        "flash \"EDIT\",24651,11730,32;",
        "flash \"COMM\",24651,11730,40;",
        "flash \"FILE\",24651,11730,48;",
        "flash \"ERRS\",24651,11730,56;",
        "flash \"PORT\",24651,11730,64;",
        "flash \"MAIN\",24651,11730,120;",
    };
    // The loop starts at 1 because the empty string in slot 0 only keeps the list's indexes in
    // step with the table.
    for (int k = 1; k <= 9; ++k) EXPECT_EQ(l.ImageCommands[k], helion[k]) << k;
    EXPECT_EQ(l.ImageCommands[10], "flash \"TJMP\",24651,11730,0;");

    // No option chosen at all (or the Bivex) means the Quorva set.
    sys().startScreen.chooseModel(false, false);
    sys().flasher.InitPage();
    EXPECT_EQ(l.FlashMaskCommand, "flashmask 33277,33277;");
}

// The expected timeline from the click: mask at 0 s, zero at 5 s, erase at 10 s and the handover
// to the dispatcher at 15 s, with FlashInitState going from 2 to 5.
TEST_F(FlashTest, FlashInitialisationMasksAtOnceAndErasesAfterTenSeconds) {
    auto& c = cycler(sim::Model::Helion);
    sys().flasher.Command8_Click();
    const int64_t start = t.loop.nowMs();
    EXPECT_EQ(sys().form1.Label7.text, "INIT FLASH");
    EXPECT_EQ(link().ImageIndex, 1);
    EXPECT_TRUE(link().Streaming);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "flashmask 33277;");

    // The dispatcher waits while the initialisation runs.
    for (int16_t state : {2, 3, 4}) {
        // Stops 10 ms short of each change of state: for state 2 it advances 5000 - 0 - 10 = 4990
        // ms, for state 3 10000 - 4990 - 10 = 5000 ms, reaching 9990.
        t.loop.advance(5000 * (state - 1) - (t.loop.nowMs() - start) - 10);
        EXPECT_EQ(link().FlashInitState, state);
        // Called early on purpose: it must send nothing while the state is below 5, or the total
        // of four lines checked below would be exceeded.
        sys().flasher.InitSend();
    }
    // Covers the last 10 ms. The image command is logged at 18 s although this advance aims for 15
    // s, so the dispatcher's waits move virtual time on within it.
    t.loop.advance(start + 15000 - t.loop.nowMs());
    EXPECT_EQ(link().FlashInitState, 5);
    EXPECT_FALSE(sys().timers.Timer7.enabled());
    EXPECT_EQ(timeOf("flash 0;") - start, 5000);
    EXPECT_EQ(timeOf("nuke 24651,11730;") - start, 10000);
    // At 15 s the dispatcher sends the first image: 1 s and 2 s later its
    // flash command goes out.
    EXPECT_EQ(timeOf("flash \"JUMP\",24651,11730,0;") - start, 15000 + 1000 + 2000);
    EXPECT_EQ(c.firmware(), sim::Firmware::Partial);
    EXPECT_EQ(sent.size(), 4u);

    // A stray tick after the handover does nothing.
    sys().flasher.FlashInitTick();
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_EQ(link().FlashInitState, 5);
}

// The cases share one file name and one record table and run in order, so each load also has to
// cope with what the last one left behind.
TEST_F(FlashTest, LoadImageTakesEveryNonEmptyLineUpToTheTable) {
    sys().startScreen.chooseModel(true, false);
    sys().flasher.InitPage();
    const std::string dir = "nv-helion";
    auto records = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "S1" + std::to_string(i) + "\r\n";
        return text;
    };
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        int records;  // entries filled
    };
    // In the first case mixed line ends, blank lines and an unended last line still give four
    // records. In the last, the load is refused, yet the first 2001 entries stay filled.
    const std::vector<Case> cases = {
        {"blank lines between records", "S0A\r\n\r\n\r\nS1B\rS1C\n\r\nS9D", true, 4},
        {"a longer image first", records(30), true, 30},
        {"then a shorter one ends at its own last record", records(3), true, 3},
        {"a full table", records(2001), true, 2001},
        {"one record too many", records(2002), false, 2001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(imagePath(dir, "TEST.0"), c.content);
        if (!c.ok)
            t.dialogs.expect("Could not open file...\r\n\r\n" + imagePath(dir, "TEST.0") +
                             " holds more than 2001 records");
        EXPECT_EQ(sys().flasher.LoadImage("TEST.0"), c.ok);
        const auto& table = link().ImageRecords;
        // An empty entry marks the end of a shorter image: after 30 records, loading 3 must leave
        // entry 3 empty, or old records would follow. A full table uses entries 0 to 2000 and has
        // no such mark.
        if (c.records < 2001) {
            EXPECT_EQ(table[c.records], "");
        }
        EXPECT_NE(table[c.records - 1], "");
    }
    EXPECT_EQ(link().ImageRecords[0], "S10");
    t.dialogs.expectPrefix("Could not open file...\r\n\r\n" + imagePath(dir, "MISSING.0") + ": ");
    EXPECT_FALSE(sys().flasher.LoadImage("MISSING.0"));
    // A file that can't be opened empties the first entry, so the records of the previous load no
    // longer count as an image.
    EXPECT_EQ(link().ImageRecords[0], "");

    // A file far larger than any image is not read at all.
    writeFile(imagePath(dir, "HUGE.0"), records(3));
    // The file starts with three good records and is then stretched one byte past the limit, so
    // only its size can cause the refusal.
    std::filesystem::resize_file(imagePath(dir, "HUGE.0"), flash::kImageSizeLimit + 1);
    t.dialogs.expect("Could not open file...\r\n\r\n" + imagePath(dir, "HUGE.0") +
                     " is larger than 4 MiB");
    EXPECT_FALSE(sys().flasher.LoadImage("HUGE.0"));
    EXPECT_EQ(link().ImageRecords[0], "");
}

// Fills the table directly and starts Timer5 by hand, which tests streaming without an image file
// or the initialisation. The distinct texts show the first and last record in their places.
TEST_F(FlashTest, AFullTableStreamsEachRecordOnceAndEnds) {
    cycler(sim::Model::Helion);
    auto& l = link();
    for (int i = 0; i < 2001; ++i) l.ImageRecords[i] = "R" + std::to_string(i);
    l.RecordCounter = 0;
    l.Streaming = true;
    sys().connection.OpenDirectPort();
    sys().timers.Timer5.start();
    // At 100 ms a record, 2001 records need 200100 ms; the extra second leaves room for the stream
    // to notice the end of the table and stop.
    t.loop.advance(2001 * 100 + 1000);

    ASSERT_EQ(sent.size(), 2001u);
    EXPECT_EQ(sent.front().text, "R0");
    EXPECT_EQ(sent.back().text, "R2000");
    EXPECT_EQ(sent[1].atMs - sent[0].atMs, 100);
    EXPECT_FALSE(sys().timers.Timer5.enabled());
    EXPECT_FALSE(l.Streaming);
    // The counter ends one above the 2001 records sent, so it can't be read as the number of lines
    // written.
    EXPECT_EQ(l.RecordCounter, 2002);
}

}  // namespace
}  // namespace nvx::test
