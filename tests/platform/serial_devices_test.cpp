// The serial device lister on a small /sys and /dev tree of the test's own:
// by-id links first and described from the USB device above the tty, the
// kernel names no link stands for after them, built-in ports without a
// UART and dangling links left out, an absent mapped device marked, and a
// port's mapping kept in nvx.ini.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/AppConfig.h"
#include "platform/SerialDevices.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

namespace fs = std::filesystem;
using platform::SerialDevice;

struct SerialDevices : ::testing::Test {
    TempDir dir;
    platform::SerialDeviceRoots roots{dir.file("sys"), dir.file("dev")};
    const std::string ftdi =
        dir.file("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");

    // A tty in the kernel's device tree, below `parent`; `attrs` are files
    // of the parent (the USB device).
    void tty(const std::string& name, const std::string& parent,
             std::vector<std::pair<std::string, std::string>> attrs = {},
             const std::string& type = "") {
        const std::string node = dir.file("sys/devices/" + parent + "/tty-" + name);
        fs::create_directories(node);
        for (const auto& [file, text] : attrs)
            writeFile(dir.file("sys/devices/" + parent + "/" + file), text + "\n");
        fs::create_directories(dir.file("sys/class/tty/" + name));
        fs::create_directory_symlink(node, dir.file("sys/class/tty/" + name + "/device"));
        if (!type.empty()) writeFile(dir.file("sys/class/tty/" + name + "/type"), type + "\n");
        writeFile(dir.file("dev/" + name), "");
    }

    void SetUp() override {
#ifdef _WIN32
        // Windows lists its ports from the registry and names them COMn:
        // system_tables_test.cpp checks that list; /sys and /dev are Linux's.
        GTEST_SKIP() << "the kernel's device tree is Linux's";
#endif
        tty("ttyUSB0", "pci0/usb1/1-1",
            {{"idVendor", "0403"},
             {"manufacturer", "FTDI"},
             {"product", "FT232R USB UART"},
             {"serial", "A1B2C3"}});
        tty("ttyACM0", "pci0/usb1/1-2", {{"idVendor", "2e8a"}, {"product", "Pico"}});
        tty("ttyS0", "platform/serial8250", {}, "4");
        tty("ttyS1", "platform/serial8250", {}, "0");  // no UART behind it
        writeFile(dir.file("dev/ttyS12"), "");         // not in the device tree at all
        fs::create_directories(dir.file("dev/serial/by-id"));
        fs::create_symlink("../../ttyUSB0", ftdi);
        fs::create_symlink("../../ttyUSB7", dir.file("dev/serial/by-id/usb-Unplugged_Cable-if00"));
    }
};

TEST_F(SerialDevices, ByIdFirstThenKernelNamesWithHardware) {
    const auto list = platform::listSerialDevices(roots);
    std::vector<std::pair<std::string, std::string>> got;
    for (const SerialDevice& d : list) got.emplace_back(d.path, d.description);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{{ftdi, "FT232R USB UART A1B2C3"},
                                                                {dir.file("dev/ttyACM0"), "Pico"},
                                                                {dir.file("dev/ttyS0"), "ttyS0"}}));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].kernelName, "ttyUSB0");
    EXPECT_EQ(list[0].maker, "FTDI");
    EXPECT_EQ(list[0].serial, "A1B2C3");
    EXPECT_TRUE(list[0].present);
}

TEST_F(SerialDevices, MenuNoteNamesTheDeviceOrMarksItAbsent) {
    struct Row {
        std::string path, note;
    } rows[] = {
        {ftdi, "FT232R USB UART A1B2C3"},
        {dir.file("dev/ttyS0"), "ttyS0"},
        {dir.file("dev/serial/by-id/usb-Unplugged_Cable-if00"),
         "absent: " + dir.file("dev/serial/by-id/usb-Unplugged_Cable-if00")},
        {dir.file("dev/ttyUSB3"), "absent: " + dir.file("dev/ttyUSB3")},
        {dir.file("dev/pts-3"), dir.file("dev/pts-3")},  // a pseudo-terminal: its path
        // Network ports: the server, never looked for on the disk.
        {"rfc2217://lab-host:2000", "terminal server lab-host:2000 (RFC 2217)"},
        {"socket://10.0.0.7:4001", "TCP port 10.0.0.7:4001 (raw)"},
        {"socket://lab-host", "absent: socket://lab-host"},
    };
    writeFile(dir.file("dev/pts-3"), "");
    for (const Row& r : rows)
        EXPECT_EQ(platform::portMenuNote(platform::describeSerialDevice(r.path, roots)), r.note)
            << r.path;
}

TEST_F(SerialDevices, MappingIsStoredInNvxIniAndReadBack) {
    {
        platform::AppConfig config(dir.file("config"));
        fs::create_directories(config.configDir());
        ASSERT_TRUE(config.set("Ports", "COM1", ftdi));
        ASSERT_TRUE(config.set("Ports", "COM9", dir.file("dev/ttyACM0")));
    }
    platform::AppConfig again(dir.file("config"));
    EXPECT_EQ(again.deviceForPort(1), ftdi);
    EXPECT_EQ(again.deviceForPort(9), dir.file("dev/ttyACM0"));
    EXPECT_EQ(again.deviceForPort(2), "/dev/ttyS1");  // unmapped: the default
    EXPECT_EQ(platform::describeSerialDevice(again.deviceForPort(1), roots).kernelName, "ttyUSB0");
}

}  // namespace
}  // namespace nvx::test
