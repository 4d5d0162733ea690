// Windows paths to host paths, and profile files that keep what they do
// not own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/AppConfig.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "support/TestSystem.h"

using nvx::platform::IniFile;
using nvx::platform::PathMap;
using nvx::test::TempDir;
using nvx::test::writeFile;

TEST(PathMap, MapsDrivesSeparatorsAndCase) {
    TempDir c, d;
    // Only this file exists on the disk, so the cases show both behaviours: parts that are found
    // take the disk's spelling, parts that are not there keep the spelling asked for.
    writeFile(c.file("Program Files/Norvane/NVX/dload/nvupgrade/nv-helion/AXRJUMP.0"), "S0\r\n");
    PathMap paths;
    paths.setDriveRoot('C', c.path());
    paths.setDriveRoot('d', d.path());
    struct Case {
        const char* windows;
        std::string host;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Norvane\\NVX\\comchk.txt",
         c.file("Program Files/Norvane/NVX/comchk.txt")},
        {"c:\\program files\\NORVANE\\nvx\\dload\\nvupgrade\\nv-helion\\Axrjump.0",
         c.file("Program Files/Norvane/NVX/dload/nvupgrade/nv-helion/AXRJUMP.0")},
        {"C:\\Program Files\\\\Norvane\\NVX\\\\dload\\", c.file("Program Files/Norvane/NVX/dload")},
        {"C:/Program Files/Norvane/NVX/New Folder/x.txt",
         c.file("Program Files/Norvane/NVX/New Folder/x.txt")},
        {"D:\\", d.path()},
        {"C:\\Program Files\\Norvane\\..\\Norvane\\NVX", c.file("Program Files/Norvane/NVX")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.windows);
        EXPECT_EQ(paths.toHost(k.windows), k.host);
    }
    EXPECT_EQ(paths.toWindows(c.file("Program Files/Norvane")), "C:\\Program Files\\Norvane");
    EXPECT_EQ(paths.toWindows(c.path()), "C:\\");
    // This path lies under neither drive root, so it has no Windows form.
    EXPECT_EQ(paths.toWindows("/nowhere/else"), "");
}

TEST(PathMap, NamesInWindows1252BecomeUtf8OnTheHost) {
    TempDir c;
    PathMap paths;
    paths.setDriveRoot('C', c.path());
    // The byte E9 becomes the two bytes C3 A9, and the byte 80, the euro sign, becomes E2 82 AC.
    // Neither name exists on the disk, so the result cannot come from matching a directory entry.
    EXPECT_EQ(paths.toHost("C:\\Caf\xE9\\\x80.txt"), c.file("Caf\xC3\xA9/\xE2\x82\xAC.txt"));
    EXPECT_EQ(nvx::platform::utf8ToCp1252("Caf\xC3\xA9 \xE2\x82\xAC"), "Caf\xE9 \x80");
}

// The program's folder over two host folders: what the program writes goes
// to the data folder, what only the installer put there is read where it
// was installed.
TEST(PathMap, ProgramFolderIsTheDataFolderOverTheInstallFolder) {
    TempDir c, data, install;
    writeFile(install.file("help/readme.txt"), "help");
    // comchk.txt stands in both folders with different contents; the first case expects the data
    // folder's copy to win.
    writeFile(install.file("comchk.txt"), "stale");
    writeFile(data.file("comchk.txt"), "1");
    writeFile(data.file("dload/nvupgrade/nv-helion/AXRJUMP.0"), "S0\r\n");
    PathMap paths;
    paths.setDriveRoot('C', c.path());
    paths.setProgramFolders(data.path(), install.path());
    struct Case {
        const char* windows;
        std::string host;
    };
    // help/readme.txt exists only in the install folder and is answered from there, in the disk's
    // spelling. backup\1234\run-1 is in neither folder and falls to the data folder. The program
    // folder is recognised under D: and without a drive too, while its neighbour Other follows the
    // root of C:.
    const Case cases[] = {
        {"C:\\Program Files\\Norvane\\NVX\\comchk.txt", data.file("comchk.txt")},
        {"c:\\PROGRAM FILES\\norvane\\nvx\\Help\\README.TXT", install.file("help/readme.txt")},
        {"C:\\Program Files\\Norvane\\NVX\\dload\\nvupgrade\\nv-helion\\axrjump.0",
         data.file("dload/nvupgrade/nv-helion/AXRJUMP.0")},
        {"C:\\Program Files\\Norvane\\NVX\\backup\\1234\\run-1", data.file("backup/1234/run-1")},
        {"D:\\Program Files\\Norvane\\NVX\\history\\updates.jsonl",
         data.file("history/updates.jsonl")},
        {"\\Program Files\\Norvane\\NVX", data.path()},
        {"C:\\Program Files\\Norvane\\Other\\x.txt", c.file("Program Files/Norvane/Other/x.txt")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.windows);
        EXPECT_EQ(paths.toHost(k.windows), k.host);
    }
    // Both host folders lead back to the one Windows folder, so a Windows path does not tell which
    // of them it came from.
    EXPECT_EQ(paths.toWindows(data.file("backup")), "C:\\Program Files\\Norvane\\NVX\\backup");
    EXPECT_EQ(paths.toWindows(install.file("help")), "C:\\Program Files\\Norvane\\NVX\\help");
    EXPECT_EQ(paths.toWindows(c.file("Users")), "C:\\Users");
}

TEST(IniFile, WritesKeepOtherLinesAndMatchWithoutCase) {
    IniFile f = IniFile::parse(
        "; comment\r\n[communications]\r\nPORT=COM4\r\nother=1\r\n\r\n[Extra]\r\nx=y\r\n");
    EXPECT_EQ(f.get("Communications", "port").value_or("?"), "COM4");
    // The line is found without regard to case and only its value changes, so [communications] and
    // PORT keep their spelling.
    f.set("COMMUNICATIONS", "Port", "COM2");
    // A new key goes after the section's last entry, before the blank line that parts it from
    // [Extra]; a new section goes to the end, after a blank line of its own.
    f.set("Communications", "Speed", "9600");
    f.set("New", "k", "v");
    EXPECT_EQ(f.text(),
              "; "
              "comment\r\n[communications]\r\nPORT=COM2\r\nother=1\r\nSpeed=9600\r\n\r\n[Extra]"
              "\r\nx=y\r\n\r\n"
              "[New]\r\nk=v\r\n");
}

TEST(IniFile, BlanksAroundKeysAndValuesAreNotPartOfThem) {
    const IniFile f =
        IniFile::parse("[ Communications ]\r\n  Port = COM3 \r\nSpeed=\t9600\t\r\nEmpty =  \r\n");
    EXPECT_EQ(f.get("Communications", "Port").value_or("?"), "COM3");
    EXPECT_EQ(f.get("Communications", "Speed").value_or("?"), "9600");
    // The ? would appear if the key were missing, so this tells a key with a blank value from no
    // key at all.
    EXPECT_EQ(f.get("Communications", "Empty").value_or("?"), "");
}

TEST(IniFile, ARewriteKeepsTheModeAndWritesThroughALink) {
    nvx::test::TempDir dir;
    const std::string real = dir.file("real.ini"), link = dir.file("link.ini"),
                      fresh = dir.file("fresh.ini");
    nvx::test::writeFile(real, "[A]\r\nk=1\r\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    IniFile f = IniFile::load(link);
    f.set("A", "k", "2");
    // Saving through the link must change real.ini: a file renamed over link.ini would take the
    // link's place, which the lstat below would show.
    ASSERT_TRUE(f.save(link));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(nvx::test::readFile(real), "[A]\r\nk=2\r\n");
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // For a file that does not exist yet the third argument sets the mode, as there is no old one
    // to keep.
    ASSERT_TRUE(f.save(fresh, nullptr, 0600));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniFile, AFailedSaveLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("CCOMM.INI");
    writeFile(path, "[Communications]\r\nPort=COM3\r\n");
    IniFile f = IniFile::load(path);
    f.set("Communications", "Port", "COM4");
    // The folder cannot take the temporary file: nothing is written.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    std::string error;
    // The result is only kept here: the folder gets its write permission back first, since the
    // retry below needs it.
    const bool saved = f.save(path, &error);
    ::chmod(dir.path().c_str(), 0700);
    // Root is not bound by the folder's mode, so its save may succeed and these checks are left
    // out.
    if (::geteuid() != 0) {
        EXPECT_FALSE(saved);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(nvx::test::readFile(path), "[Communications]\r\nPort=COM3\r\n");
    }
    // The failed save loses nothing in memory: f still holds COM4, so the same object can be saved
    // again.
    EXPECT_TRUE(f.save(path));
    EXPECT_EQ(nvx::test::readFile(path), "[Communications]\r\nPort=COM4\r\n");
}

// Profile files that are not plain files, or too large, are refused without
// blocking or reading them: empty to the reader, and never written over.
TEST(IniFile, FifosFoldersAndOversizedFilesAreRefusedAndKept) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.ini"), folder = dir.file("folder.ini"),
                      huge = dir.file("huge.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(folder);
    // The file starts with a valid COM1 setting, so finding no COM1 below proves that its content
    // was not used. The truncate then lengthens it to one byte over the limit.
    writeFile(huge, "[Ports]\r\nCOM1=/dev/ttyUSB0\r\n");
    ASSERT_EQ(::truncate(huge.c_str(), nvx::platform::kProfileSizeLimit + 1), 0);
    const struct {
        std::string path;
        const char* refusal;
    } cases[] = {
        {fifo, "is not a regular file"},
        {folder, "is a folder, not a file"},
        {huge, "is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A plain blocking open for reading would wait on the FIFO for a writer, so a loader that
        // used one would hang here rather than fail.
        IniFile f = IniFile::load(c.path);
        EXPECT_EQ(f.refusal(), c.refusal);
        EXPECT_FALSE(f.get("Ports", "COM1"));
        f.set("Ports", "COM1", "/dev/ttyACM0");
        std::string error;
        EXPECT_FALSE(f.save(c.path, &error));
        EXPECT_EQ(error, c.path + " " + c.refusal + "; it is left as it is");
        // The lambda sends CCOMM.INI to the refused path, so the profile calls meet the same file
        // as IniFile did.
        nvx::platform::ProfileFiles profile([&](const std::string&) { return c.path; });
        EXPECT_FALSE(profile.ComWriteProfString("Communications", "Port", "COM3", "CCOMM.INI"));
        EXPECT_EQ(profile.refusal("CCOMM.INI"), c.refusal);
        struct stat st {};
        ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
        // Only huge.ini may be a regular file; a FIFO or folder replaced by a written file would
        // show up here.
        EXPECT_EQ(std::filesystem::path(c.path) == huge, S_ISREG(st.st_mode));
    }
    EXPECT_EQ(std::filesystem::file_size(huge), nvx::platform::kProfileSizeLimit + 1);

    // nvx.ini itself: named as refused, and its settings are not changed.
    std::filesystem::rename(fifo, dir.file("nvx.ini"));
    nvx::platform::AppConfig config(dir.path());
    EXPECT_EQ(config.refusal(), "is not a regular file");
    EXPECT_FALSE(config.set("Ports", "COM1", "/dev/ttyUSB0"));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("nvx.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
