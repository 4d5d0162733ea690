/*
 * Finds the files an installation ships and uses them to fill the program folder on drive C.
 * findInstalledFiles gathers the source paths, and setUpProgramFolder takes that record, makes the
 * folders and then puts the help text, the updater and the modem database in place. A folder that
 * cannot be made ends the run at once; a later step that fails does not stop the next. The
 * filesystem calls are given error codes, so ordinary failures become report text instead of
 * exceptions.
 */
#include "app/ProgramFolder.h"

#include "platform/Paths.h"

namespace nvx::app {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kUpdaterProgram = "nvx-updater.exe";
#else
constexpr const char* kUpdaterProgram = "nvx-updater";
#endif

// An empty path, a missing file and one whose status cannot be read all give false; a link to a
// regular file gives true.
bool isFile(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// exists() follows links: a link whose target went away (a build folder
// removed) counts as missing and is replaced.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string why(const std::error_code& ec) { return ec.message(); }

}  // namespace

InstalledFiles findInstalledFiles(const fs::path& programDir,
                                  const std::vector<fs::path>& dataDirs) {
    InstalledFiles found;
    found.programDir = programDir;
    std::vector<fs::path> places = {programDir / ".." / "share" / "nvx"};
    places.insert(places.end(), dataDirs.begin(), dataDirs.end());
    for (const fs::path& p : places) {
        std::error_code ec;
        // The first place that has the file wins, and each file is sought on its own: the help
        // text may come from share/nvx and modems.ini from a later data folder.
        if (found.readme.empty() && isFile(p / "help" / "readme.txt"))
            found.readme = fs::weakly_canonical(p / "help" / "readme.txt", ec);
        if (found.modems.empty() && isFile(p / "modems.ini"))
            found.modems = fs::weakly_canonical(p / "modems.ini", ec);
    }
    if (isFile(programDir / kUpdaterProgram)) {
        std::error_code ec;
        found.updater = fs::weakly_canonical(programDir / kUpdaterProgram, ec);
    }
    return found;
}

SetupReport setUpProgramFolder(const platform::PathMap& paths, const InstalledFiles& installed,
                               const fs::path& modemsTarget, const FolderSetup& how) {
    SetupReport report;
    const fs::path program = paths.toHost(kProgramFolder);
    report.programFolder = program;
    const fs::path help = program / "help";
    std::error_code ec;
    for (const fs::path& d : {program, program / "dload", help}) {
        if (fs::is_directory(d, ec)) continue;
        fs::create_directories(d, ec);
        // The help text and the updater go into these folders, so the first failure ends the setup
        // with that one problem.
        if (ec) {
            report.problems.push_back("cannot create " + d.string() + " (" + why(ec) +
                                      "); map drive C to a folder you may write in nvx.ini "
                                      "([Drives] C=FOLDER) or with NVX_DRIVE_C=FOLDER");
            return report;
        }
        report.done.push_back("folder: " + d.string());
    }

    const fs::path readme = help / "readme.txt";
    // A file named in how wins even when it does not exist, so a mistyped path is reported rather
    // than replaced by the shipped text.
    const fs::path readmeFrom = how.readme.empty() ? installed.readme : how.readme;
    if (how.refresh || !present(readme)) {
        if (!isFile(readmeFrom)) {
            report.problems.push_back(
                "the help text was not found (" +
                (readmeFrom.empty()
                     ? (installed.programDir / ".." / "share/nvx/help/readme.txt").string()
                     : readmeFrom.string()) +
                "); run: nvx-install --readme FILE");
        } else {
            fs::copy_file(readmeFrom, readme, fs::copy_options::overwrite_existing, ec);
            if (ec)
                report.problems.push_back("cannot write " + readme.string() + " (" + why(ec) + ")");
            else
                report.done.push_back("help text: " + readme.string());
        }
    }

    const fs::path updater = program / kUpdaterName;
    const bool haveSource = !how.updater.empty() || !installed.updater.empty();
    // With no source but an updater already there, neither branch runs: it stays, even under
    // refresh, and no problem is reported.
    if (!present(updater) && !haveSource) {
        report.problems.push_back("the updater " + std::string(kUpdaterProgram) +
                                  " was not found in " + installed.programDir.string() +
                                  "; run: nvx-install --updater FILE");
    } else if (haveSource && (how.refresh || !present(updater))) {
        // Removes a link itself, not its target. Without this, create_symlink would fail on a
        // dangling link, which present() calls missing, and a copy could write through an old link
        // into the installed program.
        fs::remove(updater, ec);
        if (!how.updater.empty()) {
            fs::copy_file(how.updater, updater, fs::copy_options::overwrite_existing, ec);
            // A copied file may lack the execute bits. They are added to the ones it has, and a
            // failed copy keeps its own error for the report.
            if (!ec)
                fs::permissions(
                    updater, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
        } else {
#ifdef _WIN32
            fs::copy_file(installed.updater, updater, fs::copy_options::overwrite_existing, ec);
#else
            // A link starts without a shell and follows a rebuild or an
            // upgraded package.
            fs::create_symlink(installed.updater, updater, ec);
#endif
        }
        if (ec)
            report.problems.push_back("cannot put the updater at " + updater.string() + " (" +
                                      why(ec) + ")");
        else
            report.done.push_back("updater: " + updater.string() + " -> " +
                                  (how.updater.empty() ? installed.updater : how.updater).string());
    }

    // The modem database goes beside CCOMM.INI; a user's own is kept.
    if (!modemsTarget.empty() && !present(modemsTarget) && isFile(installed.modems)) {
        // A failure here adds nothing to problems, so ok() does not depend on the modem database.
        fs::create_directories(modemsTarget.parent_path(), ec);
        fs::copy_file(installed.modems, modemsTarget, ec);
        if (!ec) report.done.push_back("modem database: " + modemsTarget.string());
    }
    return report;
}

}  // namespace nvx::app
