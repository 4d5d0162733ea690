// The real serial layer on pseudo-terminals: exclusive open and bytes both
// ways, and a device that goes away under the port: the reader thread ends
// and the port says why, instead of polling a dead device for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/Serial.h"
#include "platform/TermiosPort.h"
#include "platform/VirtualEventLoop.h"
#include "support/PortContract.h"
#include "support/PtyPair.h"

namespace {

// The contract every system's ports keep (the Windows script runs it on
// COM ports under Wine).
TEST(TermiosPort, KeepsThePortContract) {
    nvx::test::PtyPair pair;
    ASSERT_TRUE(pair.ok()) << "socat is needed for this test";
    nvx::test::checkPortContract(pair.a(), pair.b(), "/dev/nvx-missing");
}

// The real serial layer on a pseudo-terminal pair.
TEST(TermiosPort, OpensAPseudoTerminalExclusivelyAndMovesBytesBothWays) {
    nvx::test::PtyPair pair;
    ASSERT_TRUE(pair.ok()) << "socat is needed for this test";
    nvx::platform::TermiosPortBackend backend(
        [&](int port) { return port == 3 ? pair.a() : "/dev/nvx-missing"; });
    nvx::platform::VirtualEventLoop loop;
    nvx::platform::SerialLibrary serial(backend, loop);

    ASSERT_EQ(serial.ComOpen("com", 3, 115200, 8, 1, 1, 16384, 16384), 3);
    EXPECT_EQ(serial.ComOpen("com", 3, 115200, 8, 1, 1, 16384, 16384),
              nvx::platform::OpenCode::AlreadyOpen);
    int peer = nvx::test::openRaw(pair.b());
    ASSERT_GE(peer, 0);
    EXPECT_EQ(serial.ComPuts(3, "*IDN?\r\n"), 1);
    EXPECT_EQ(nvx::test::readFor(peer, 1000, 7), "*IDN?\r\n");
    ASSERT_EQ(write(peer, "OK\r\n", 4), 4);
    for (int i = 0; i < 100 && serial.ComStatus(3) < 4; ++i) usleep(10000);
    int32_t found = 0;
    EXPECT_GT(serial.ComPeekString(3, "OK", found), 0);
    EXPECT_EQ(serial.ComStatus(3), 4);
    EXPECT_EQ(serial.ComGetc(3), 'O');
    EXPECT_EQ(serial.ComStatus(3), 3);

    // A second program cannot take the port while we hold it.
    nvx::platform::SerialLibrary other(backend, loop);
    const auto held = other.open(3, 9600, 8, 1, 1, 16384);
    EXPECT_EQ(nvx::platform::openCode(held), nvx::platform::OpenCode::Busy);
    EXPECT_NE(held.message.find("in use"), std::string::npos);
    serial.ComClose(3);
    EXPECT_EQ(other.ComOpen("com", 3, 9600, 8, 5, 3, 16384, 16384),
              3);  // space parity, 1.5 stop bits
    other.ComClose(3);

    const auto absent = serial.open(4, 9600, 8, 1, 1, 16384);
    EXPECT_EQ(nvx::platform::openCode(absent), nvx::platform::OpenCode::NoSuchDevice);
    EXPECT_NE(absent.message.find("does not exist"), std::string::npos);
    close(peer);
}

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
