// The program folder laid out from an installed tree: what a first start
// puts in place, what it keeps, and what it says when the installation
// lacks a part.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ProgramFolder.h"
#include "platform/Paths.h"
#include "support/Files.h"

// The installed tree is the POSIX one (bin/, share/nvx, a link to the
// updater); on Windows the program folder is the installed folder itself.
#ifndef _WIN32
namespace nvx::test {
namespace {

namespace fs = std::filesystem;

// prefix/bin/nvx-updater, prefix/share/nvx/{help/readme.txt,modems.ini}
struct Installed {
    // The installed prefix, drive C and the configuration file all lie under this one folder, so
    // the helpers below differ just in the path they append to it.
    TempDir dir;
    platform::PathMap paths;
    // Each flag takes one part out of an otherwise complete tree. The help text and modems.ini go
    // together: without data, share/nvx does not exist at all.
    Installed(bool withUpdater = true, bool withData = true) {
        fs::create_directories(dir.file("prefix/bin"));
        if (withUpdater) writeFile(dir.file("prefix/bin/nvx-updater"), "#!/bin/sh\n");
        if (withData) {
            fs::create_directories(dir.file("prefix/share/nvx/help"));
            writeFile(dir.file("prefix/share/nvx/help/readme.txt"), "shipped help\n");
            writeFile(dir.file("prefix/share/nvx/modems.ini"), "[Generic]\n");
        }
        // This sets the root of drive C without creating the folder. A first start therefore has
        // to make home/drive_c itself, and the blocked-drive case can still put a plain file at
        // that path.
        paths.setDriveRoot('C', dir.file("home/drive_c"));
    }
    // The search starts from the bin folder alone, and the shared data has to be found from there.
    // It runs anew at every call.
    app::InstalledFiles found() const { return app::findInstalledFiles(dir.file("prefix/bin")); }
    std::string program(const std::string& rel) const {
        return dir.file("home/drive_c/Program Files/Norvane/NVX/" + rel);
    }
    std::string modems() const { return dir.file("home/config/modems.ini"); }
};

TEST(ProgramFolder, FirstStartLaysOutEverythingFromTheInstalledTree) {
    Installed inst;
    const auto report = app::setUpProgramFolder(inst.paths, inst.found(), inst.modems());
    // front() is reached only when the check fails, because gtest evaluates the streamed part on
    // failure; an ok report may have an empty problem list.
    EXPECT_TRUE(report.ok()) << report.problems.front();
    EXPECT_TRUE(fs::is_directory(inst.program("dload")));
    EXPECT_EQ(readFile(inst.program("help/readme.txt")), "shipped help\n");
    const fs::path updater = inst.program("NV Thermal Cycler Update Utility.exe");
    // A fatal check, because read_symlink on the next line throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(updater));
    // The link holds the resolved path, so the expected side is made canonical too; a temporary
    // folder that itself lies behind a link would otherwise make the two differ.
    EXPECT_EQ(fs::read_symlink(updater), fs::canonical(inst.dir.file("prefix/bin/nvx-updater")));
    EXPECT_EQ(readFile(inst.modems()), "[Generic]\n");

    // A second start finds everything in place and does nothing.
    EXPECT_TRUE(app::setUpProgramFolder(inst.paths, inst.found(), inst.modems()).done.empty());
}

TEST(ProgramFolder, AStartKeepsTheUsersFilesAndTheInstallerRefreshesThem) {
    Installed inst;
    fs::create_directories(inst.program("help"));
    writeFile(inst.program("help/readme.txt"), "our own help\n");
    writeFile(inst.program("NV Thermal Cycler Update Utility.exe"), "our own updater\n");
    writeFile(inst.modems(), "[Ours]\n");

    // A plain start succeeds although the three files differ from the shipped ones: a file already
    // in place counts as set up, whatever it contains.
    EXPECT_TRUE(app::setUpProgramFolder(inst.paths, inst.found(), inst.modems()).ok());
    EXPECT_EQ(readFile(inst.program("help/readme.txt")), "our own help\n");
    EXPECT_EQ(readFile(inst.program("NV Thermal Cycler Update Utility.exe")), "our own updater\n");

    app::FolderSetup refresh;
    // With refresh set, the help text is overwritten and the user's updater file gives way to a
    // link. modems.ini is the exception and keeps the user's "[Ours]" even then.
    refresh.refresh = true;
    EXPECT_TRUE(app::setUpProgramFolder(inst.paths, inst.found(), inst.modems(), refresh).ok());
    EXPECT_EQ(readFile(inst.program("help/readme.txt")), "shipped help\n");
    EXPECT_TRUE(fs::is_symlink(inst.program("NV Thermal Cycler Update Utility.exe")));
    EXPECT_EQ(readFile(inst.modems()), "[Ours]\n");
}

TEST(ProgramFolder, AnUpdaterLinkToARemovedProgramIsReplaced) {
    Installed inst;
    // The link below needs its parent folder, which no start has created yet in this test.
    fs::create_directories(inst.program(""));
    // Nothing ever creates gone/, so this link dangles from the beginning.
    fs::create_symlink(inst.dir.file("gone/nvx-updater"),
                       inst.program("NV Thermal Cycler Update Utility.exe"));
    EXPECT_TRUE(app::setUpProgramFolder(inst.paths, inst.found(), inst.modems()).ok());
    // exists() follows links and is false for a dangling one, so it proves that the target was
    // replaced; is_symlink() would have been true before the start as well.
    EXPECT_TRUE(fs::exists(inst.program("NV Thermal Cycler Update Utility.exe")));
}

TEST(ProgramFolder, WhatCannotBeSetUpIsNamedWithWhatToRun) {
    struct Case {
        const char* name;
        bool updater, data, blockDrive;
        // Fragments that must all occur in the one problem text: what is wrong, and the command or
        // variable that helps. The rest of the wording is left free.
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"no help text", true, false, false, {"help text", "run: nvx-install --readme FILE"}},
        {"no updater", false, true, false, {"nvx-updater", "run: nvx-install --updater FILE"}},
        {"drive C not writable", true, true, true, {"cannot create", "NVX_DRIVE_C="}},
    };
    for (const Case& c : cases) {
        Installed inst(c.updater, c.data);
        if (c.blockDrive) {
            // The obstacle has to stand before setUpProgramFolder runs: with a plain file at the
            // root of drive C, no folder can be created beneath it.
            fs::create_directories(inst.dir.file("home"));
            writeFile(inst.dir.file("home/drive_c"), "a file, not a folder");
        }
        const auto report = app::setUpProgramFolder(inst.paths, inst.found(), inst.modems());
        // Fatal because problems[0] is read next. One problem is expected even without data, where
        // both the help text and modems.ini are missing, so the absent modems.ini adds no entry of
        // its own.
        ASSERT_EQ(report.problems.size(), 1u) << c.name;
        for (const std::string& part : c.says)
            EXPECT_NE(report.problems[0].find(part), std::string::npos)
                << c.name << ": " << report.problems[0];
    }
}

}  // namespace
}  // namespace nvx::test
#endif
