// The termios port when its device goes away under it: the reader thread
// ends and the port says why, instead of polling a dead device for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/Serial.h"
#include "platform/TermiosPort.h"
#include "platform/VirtualEventLoop.h"

namespace {

TEST(TermiosPort, ADeviceThatGoesAwayIsReportedOnce) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    nvx::platform::TermiosPortBackend backend([&](int) { return slave; });
    nvx::platform::VirtualEventLoop loop;
    nvx::platform::SerialLibrary serial(backend, loop);
    ASSERT_EQ(serial.ComOpen("com", 1, 9600, 8, 1, 1, 16384, 16384), 1);

    ASSERT_EQ(write(master, "OK\r\n", 4), 4);
    for (int i = 0; i < 500 && serial.ComStatus(1) < 4; ++i) usleep(10000);
    EXPECT_EQ(serial.ComStatus(1), 4);
    EXPECT_EQ(serial.deviceLost(1), "");

    close(master);  // the cable is pulled
    for (int i = 0; i < 500 && serial.deviceLost(1).empty(); ++i) usleep(10000);
    EXPECT_EQ(serial.deviceLost(1), "the device has hung up");
    // What arrived before the loss is still there to read; writes fail.
    EXPECT_EQ(serial.ComStatus(1), 4);
    EXPECT_EQ(serial.ComPuts(1, "*IDN?\r\n"), -1);
    serial.ComClose(1);
    EXPECT_EQ(serial.deviceLost(1), "");
}

}  // namespace
