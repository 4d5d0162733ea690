// What the system's own side answers: the COM port list from what Windows
// records, and, on Windows, paths that stay as they are and the folders
// and port names of the system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/AppConfig.h"
#include "platform/Paths.h"
#include "platform/SerialDevices.h"
#include "support/Files.h"

namespace nvx::platform {
namespace {

TEST(RegisteredPorts, ListInNumberOrderOnceEachWithTheirFriendlyNames) {
    const std::vector<RegisteredPort> recorded = {
        {"\\Device\\VCP0", "COM10", "USB Serial Port (COM10)", "FTDI"},
        {"\\Device\\Serial0", "COM1", "", ""},
        {"\\Device\\ProlificSerial0", "COM3", "Prolific USB-to-Serial Comm Port (com3)",
         "Prolific"},
        {"\\Device\\Serial1", "COM2", "Communications Port (COM2)", "(Standard port types)"},
        {"\\Device\\VCP0", "com10", "", ""},  // the same port again
        {"\\Device\\Odd", "", "", ""},        // no port name: not a port to choose
    };
    struct Row {
        const char* path;
        const char* description;
        const char* maker;
    };
    const Row expected[] = {
        {"COM1", "Serial0", ""},
        {"COM2", "Communications Port", "(Standard port types)"},
        {"COM3", "Prolific USB-to-Serial Comm Port", "Prolific"},
        {"COM10", "USB Serial Port", "FTDI"},
    };
    const auto list = serialDevicesOf(recorded);
    ASSERT_EQ(list.size(), std::size(expected));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(list[i].path, expected[i].path);
        EXPECT_EQ(list[i].description, expected[i].description);
        EXPECT_EQ(list[i].maker, expected[i].maker);
        EXPECT_TRUE(list[i].present);
        EXPECT_EQ(portMenuNote(list[i]), expected[i].description);
    }
}

#ifdef _WIN32
// On Windows the program's paths are the system's own: drive letters are
// the drives, and only separators are tidied.
TEST(WindowsPaths, AreTheSystemsOwn) {
    PathMap paths;
    struct Case {
        const char* windows;
        const char* host;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Norvane\\NVX\\comchk.txt",
         "C:\\Program Files\\Norvane\\NVX\\comchk.txt"},
        {"c:\\Program Files\\\\Norvane\\NVX\\dload\\", "C:\\Program Files\\Norvane\\NVX\\dload"},
        {"C:/Program Files/Norvane/NVX/New Folder/x.txt",
         "C:\\Program Files\\Norvane\\NVX\\New Folder\\x.txt"},
        {"D:\\", "D:\\"},
        {"\\Program Files\\Norvane", "C:\\Program Files\\Norvane"},
        {"E:\\upgrade\\..\\nvupgrade", "E:\\nvupgrade"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(paths.toHost(c.windows), c.host);
    }
    EXPECT_EQ(paths.toWindows("C:\\Program Files\\Norvane\\NVX\\dload"),
              "C:\\Program Files\\Norvane\\NVX\\dload");
    // A drive can still be sent elsewhere in nvx.ini.
    test::TempDir elsewhere;
    paths.setDriveRoot('C', elsewhere.path());
    EXPECT_EQ(std::filesystem::path(paths.toHost("C:\\dload\\x.zip")),
              std::filesystem::path(elsewhere.path()) / "dload" / "x.zip");
}

TEST(WindowsPaths, SettingsLogsAndPortsAreWhereWindowsKeepsThem) {
    const std::string appData = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
    const std::string localAppData = std::getenv("LOCALAPPDATA") ? std::getenv("LOCALAPPDATA") : "";
    ASSERT_FALSE(appData.empty());
    EXPECT_EQ(userConfigHome(), appData);
    EXPECT_EQ(userDataHome(), localAppData);
    EXPECT_EQ(userStateHome(), localAppData);
    EXPECT_EQ(AppConfig::defaultPortDevice(1), "COM1");
    EXPECT_EQ(AppConfig::defaultPortDevice(12), "COM12");
    EXPECT_EQ(PathMap::defaultDriveRoot('c'), "C:\\");
}
#endif

}  // namespace
}  // namespace nvx::platform
