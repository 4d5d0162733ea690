// Names in any alphabet reach the disk as they are spelt, on every system
// (the same table runs under Wine), and the names a sender gives are
// stored under names Windows can make.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/HostPath.h"
#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/Engine.h"
#include "support/Files.h"
#include "updater/Backups.h"
#include "updater/History.h"

using nvx::platform::fsPath;
using nvx::platform::utf8Path;
using nvx::platform::transfer::confineName;
using nvx::platform::transfer::DiskFileSource;
using nvx::platform::transfer::FolderSink;
using nvx::test::TempDir;

namespace {

// The names in a folder as the system spells them, in UTF-8.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> out;
    // With an error_code a folder that cannot be opened gives an empty set instead of an
    // exception, so it is the caller's comparison that fails.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fsPath(folder), ec))
        out.insert(utf8Path(e.path().filename()));
    return out;
}

bool store(const std::string& folder, const std::string& name, const std::string& bytes) {
    // The steps stop at the first that fails. The sink gives the file its name only at
    // close(true), so a true result means the file is there under that name.
    FolderSink sink(folder);
    return sink.open(name) && sink.write(bytes.data(), bytes.size()) && sink.close(true);
}

}  // namespace

TEST(HostNames, ReceivedAndSentFilesKeepTheirNames) {
    TempDir dir;
    // Nothing here makes this folder: the sink has to, so an accented folder name is tried along
    // with the file names.
    const std::string folder = dir.file("Téléchargements");
    const std::vector<std::string> names = {"café.txt", "日本.bin", "Ångström ñ.log"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(store(folder, name, "data of " + name));
        DiskFileSource sent(folder + "/" + name);
        ASSERT_TRUE(sent.ok()) << sent.error();
        EXPECT_EQ(sent.name(), name);
        std::string back(64, '\0');
        back.resize(static_cast<size_t>(sent.read(back.data(), back.size())));
        EXPECT_EQ(back, "data of " + name);
    }
    // Whole listings are compared, so a second, wrongly encoded spelling or a leftover partial
    // file fails the test as surely as a missing name.
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"Téléchargements"});
    EXPECT_EQ(namesIn(folder), std::set<std::string>(names.begin(), names.end()));
}

TEST(HostNames, RunBackupsAndTheHistoryLiveUnderAnAccentedFolder) {
    TempDir dir;
    const std::string root = dir.file("Données");
    // Neither the root nor "backup" exists yet, so the call has to make the parents too.
    const auto run = nvx::updater::makeRunFolder(root + "/backup/Zoë-1234");
    ASSERT_TRUE(run) << run.error();
    nvx::updater::RunInfo info;
    info.runFolder = *run;
    info.serial = "1234";
    ASSERT_TRUE(nvx::updater::writeRunInfo(info));
    const auto read = nvx::updater::readRunInfo(*run);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->serial, "1234");

    nvx::updater::RunRecord record;
    record.outcome = "completed";
    record.backupFolder = *run;
    // The history folder is not there yet either; appending the first record has to create it.
    const std::string history = root + "/history/updates.jsonl";
    ASSERT_TRUE(nvx::updater::appendHistory(history, record));
    const auto records = nvx::updater::readHistory(history).records;
    ASSERT_EQ(records.size(), 1u);
    // The path has been written to the history file and parsed back, so an accented letter damaged
    // on either way shows here.
    EXPECT_EQ(records[0].backupFolder, *run);

    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"Données"});
    EXPECT_EQ(namesIn(root + "/backup"), std::set<std::string>{"Zoë-1234"});
}

TEST(ReceivedNames, AreNamesWindowsCanStore) {
    struct Case {
        std::string given, stored;
    };
    // A device name counts up to the first dot, trailing spaces aside, and gets an underscore in
    // front; longer words such as "console" do not. Characters Windows forbids turn into one
    // underscore each, and dots and spaces at the end go.
    const std::vector<Case> cases = {
        {"nul.txt", "_nul.txt"},
        {"aux.log", "_aux.log"},
        {"COM1", "_com1"},  // capitals only: lower-cased first
        {"Com1.tar.gz", "_Com1.tar.gz"},
        {"lpt9", "_lpt9"},
        {"con", "_con"},
        {"prn .txt", "_prn .txt"},
        {"conout$", "_conout$"},
        {"com\xC2\xB9.txt", "_com\xC2\xB9.txt"},
        {"com10.txt", "com10.txt"},
        {"console.txt", "console.txt"},
        {"nullable.c", "nullable.c"},
        {"q?.txt", "q_.txt"},
        {"a<b>.txt", "a_b_.txt"},
        {"say \"hi\" | more*.txt", "say _hi_ _ more_.txt"},
        {"end. . ", "end"},
        {"café.txt", "café.txt"},
        {"日本.bin", "日本.bin"},
    };
    TempDir dir;
    std::set<std::string> stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(confineName(c.given), c.stored);
        // The sink is handed the name already confined and must leave it alone: a second
        // underscore on "_nul.txt" would show in the listing below.
        EXPECT_TRUE(store(dir.path(), c.stored, c.given));
        stored.insert(c.stored);
    }
    EXPECT_EQ(namesIn(dir.path()), stored);
}
