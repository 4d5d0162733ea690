// The hand-off file as the updater reads it: the forms nvx writes, byte for
// byte, and the malformed files a user or a broken disk can leave behind.
#include "link/HandOff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/HostileFiles.h"

namespace h = nvx::link::handoff;

TEST(HandOff, ReadsTheFormsNvxWrites) {
    for (int port = 1; port <= 9; ++port) {
        auto helion = h::parse(h::helionForm(port));
        ASSERT_TRUE(helion) << port;
        EXPECT_EQ(helion->port, port);
        EXPECT_EQ(helion->model, h::ModelCode::Helion);
        EXPECT_FALSE(helion->advancedMode);
        auto quorva = h::parse(h::quorvaForm(port));
        ASSERT_TRUE(quorva) << port;
        EXPECT_EQ(quorva->port, port);
        EXPECT_EQ(quorva->model, h::ModelCode::Quorva);
    }
    EXPECT_EQ(h::helionForm(3), std::string("3,605\r\nAdvancedMode=0\r\n\r\n"));
    EXPECT_EQ(h::helionForm(3).size(), 25u);
    EXPECT_EQ(h::quorvaForm(3), std::string("3,628\r\n\r\n"));
    auto advanced = h::parse("2,605\r\nAdvancedMode=1\r\n\r\n");
    ASSERT_TRUE(advanced);
    EXPECT_TRUE(advanced->advancedMode);
}

TEST(HandOff, MalformedFilesAreRefusedWithTheirCause) {
    struct Case {
        std::string content;
        std::string cause;  // a piece of the message
    };
    const Case cases[] = {
        {"", "empty"},
        {"3605\r\n\r\n", "port,model"},
        {"x,605\r\n\r\n", "\"x\" is not a number from 1 to 9"},
        {"0,605\r\n\r\n", "\"0\" is not a number from 1 to 9"},
        {"10,605\r\n\r\n", "\"10\" is not a number"},
        {"-3,605\r\n\r\n", "\"-3\" is not a number"},
        {"3,621\r\n\r\n", "\"621\" is not one the updater serves"},
        {"3,abc\r\n\r\n", "\"abc\""},
        {"3,605\nAdvancedMode=0\n\n", "CR LF"},
        {"3,605\r\nAdvancedMode=7\r\n\r\n", "AdvancedMode=0 nor AdvancedMode=1"},
        {"3,605\r\nrm -rf /\r\n\r\n", "not part of a hand-off file"},
    };
    for (const auto& c : cases) {
        const auto parsed = h::parse(c.content);
        EXPECT_FALSE(parsed) << c.content;
        EXPECT_NE(parsed.error().find(c.cause), std::string::npos)
            << c.content << " -> " << parsed.error();
    }
}

TEST(HandOff, AMissingHugeOrSpecialFileIsRefusedWithoutReadingIt) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("handoff_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto missing = h::readFile((dir / "missing.txt").string());
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("does not exist"), std::string::npos);

    const auto huge = dir / "comchk.txt";
    {
        std::ofstream out(huge, std::ios::binary);
        out << h::helionForm(3) << std::string(10 * 1024 * 1024, 'x');
    }
    const auto tooLarge = h::readFile(huge.string());
    EXPECT_FALSE(tooLarge);
    EXPECT_NE(tooLarge.error().find("larger"), std::string::npos);

    // A FIFO in its place is refused at once instead of waiting for a writer.
    std::filesystem::remove(huge);
    ASSERT_EQ(::mkfifo(huge.c_str(), 0600), 0);
    const auto fifo = h::readFile(huge.string());
    EXPECT_FALSE(fifo);
    EXPECT_NE(fifo.error().find("is not a regular file"), std::string::npos) << fifo.error();
    std::filesystem::remove(huge);

    {
        std::ofstream out(huge, std::ios::binary | std::ios::trunc);
        out << h::quorvaForm(4);
    }
    auto ok = h::readFile(huge.string());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->port, 4);
    std::filesystem::remove_all(dir);
}

// The note of an unfinished run is read like every other file of ours: a
// FIFO, a link to an endless device or a huge file in its place is no note,
// and nothing waits or fills the memory for it.
TEST(HandOff, TheNoteOfAnUnfinishedRunIsReadOnlyFromAPlainSmallFile) {
    nvx::test::TempDir dir;
    const std::string file = dir.file("bootloader.txt");
    h::BootLoaderNote note;
    note.port = 3;
    note.model = h::ModelCode::Quorva;
    note.serial = "Q30311";
    note.backup = "/backup/Q30311/run-2";
    nvx::test::writeFile(file, h::noteText(note));
    const auto read = h::readNote(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->serial, "Q30311");
    EXPECT_EQ(read->backup, "/backup/Q30311/run-2");
    for (const auto kind : nvx::test::kHostileKinds) {
        SCOPED_TRACE(nvx::test::hostileName(kind));
        nvx::test::plantHostile(file, kind, 16 * 1024);
        EXPECT_FALSE(h::readNote(file));
    }
}
