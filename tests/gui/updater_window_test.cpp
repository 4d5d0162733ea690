// The updater's window: restoring protocols that another cycler's run saved
// is asked about by both serial numbers.
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/updater/UpdaterWindow.h"
#include "support/Files.h"
#include "updater/Backups.h"

namespace nvx::test {
namespace {

TEST(UpdaterWindow, ASetSavedFromAnotherCyclerIsNamedBeforeItIsRestored) {
    TempDir dir;
    const std::string run = dir.file("backup/H31337/run-4");
    std::filesystem::create_directories(run + "/first");
    updater::SavedSet set;
    set.runFolder = run;
    set.readingFolder = run + "/first";
    set.serial = "H31337";
    ASSERT_TRUE(updater::writeSavedSet(set).ok());

    const QString other = gui::UpdaterWindow::otherCyclersSet(run, "H10042");
    EXPECT_TRUE(other.contains("H31337")) << other.toStdString();
    EXPECT_TRUE(other.contains("this cycler is H10042")) << other.toStdString();
    EXPECT_TRUE(other.contains(QString::fromStdString(run))) << other.toStdString();
    // Its own set, or a folder without a set, asks nothing more.
    EXPECT_TRUE(gui::UpdaterWindow::otherCyclersSet(run, "H31337").isEmpty());
    EXPECT_TRUE(gui::UpdaterWindow::otherCyclersSet(dir.file("none"), "H10042").isEmpty());
}

}  // namespace
}  // namespace nvx::test
