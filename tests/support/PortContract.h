// What every serial port backend of the system promises, whatever the
// system: exclusive open (a second holder, the library's or a raw line's,
// is told the port is in use by another program), bytes both ways in order and whole, the receive
// buffer's counts, line settings including space parity and one and a half
// stop bits, and a missing device named as such. `port` is the device under
// test, `peer` the far end of the same line, `missing` a device that is not
// there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/LineDevice.h"
#include "platform/Serial.h"
#include "platform/SystemPorts.h"
#include "platform/VirtualEventLoop.h"

namespace nvx::test {

inline std::string readPeer(platform::LineDevice& peer, size_t want, int limitMs) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (got.size() < want && std::chrono::steady_clock::now() < end) got += peer.read(50);
    return got;
}

inline void waitForBytes(platform::SerialLibrary& serial, int port, int want, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (serial.ComStatus(port) < want && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline void checkPortContract(const std::string& port, const std::string& peerDevice,
                              const std::string& missing) {
    namespace p = nvx::platform;
    const auto backend = p::makeSystemPortBackend([&](int n) { return n == 3 ? port : missing; });
    p::VirtualEventLoop loop;
    p::SerialLibrary serial(*backend, loop);

    const p::PortResult opened = serial.open(3, 115200, 8, 1, 1, 16384);
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(serial.ComOpen("com", 3, 115200, 8, 1, 1, 16384, 16384), p::OpenCode::AlreadyOpen);
    std::string why;
    const auto peer = p::LineDevice::open(peerDevice, 115200, &why);
    ASSERT_TRUE(peer) << why;

    EXPECT_EQ(serial.ComPuts(3, "*IDN?\r\n"), 1);
    EXPECT_EQ(readPeer(*peer, 7, 3000), "*IDN?\r\n");
    ASSERT_EQ(peer->write("OK\r\n", 4, 1000), 4u);
    waitForBytes(serial, 3, 4, 3000);
    int32_t found = 0;
    EXPECT_GT(serial.ComPeekString(3, "OK", found), 0);
    EXPECT_EQ(serial.ComStatus(3), 4);
    EXPECT_EQ(serial.ComGetc(3), 'O');
    EXPECT_EQ(serial.ComStatus(3), 3);
    while (serial.ComGetc(3) >= 0) {
    }

    // Every byte value, both ways, whole and in order.
    std::string block;
    for (int i = 0; i < 20'000; ++i) block.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    EXPECT_EQ(serial.ComPuts(3, block), 1);
    EXPECT_TRUE(readPeer(*peer, block.size(), 10'000) == block);
    size_t sent = 0;
    for (int round = 0; round < 200 && sent < block.size(); ++round)
        sent += peer->write(block.data() + sent, block.size() - sent, 100);
    ASSERT_EQ(sent, block.size());
    waitForBytes(serial, 3, static_cast<int>(block.size()), 10'000);
    std::string back;
    for (int c; (c = serial.ComGetc(3)) >= 0;) back.push_back(static_cast<char>(c));
    EXPECT_TRUE(back == block) << back.size() << " of " << block.size() << " bytes came back";

    // A second program cannot take the port while we hold it.
    p::SerialLibrary other(*backend, loop);
    const p::PortResult taken = other.open(3, 9600, 8, 1, 1, 16384);
    EXPECT_EQ(p::openCode(taken), p::OpenCode::Busy);
    EXPECT_NE(taken.message.find("in use by another program"), std::string::npos) << taken.message;
    // Nor can the raw line of the command-line tools, and the other way round.
    std::string held;
    EXPECT_FALSE(p::LineDevice::open(port, 9600, &held));
    EXPECT_NE(held.find("in use by another program"), std::string::npos) << held;
    serial.ComClose(3);
    {
        const auto line = p::LineDevice::open(port, 9600, &why);
        ASSERT_TRUE(line) << why;
        const p::PortResult refused = other.open(3, 9600, 8, 1, 1, 16384);
        EXPECT_EQ(p::openCode(refused), p::OpenCode::Busy) << refused.message;
    }
    // Space parity and one and a half stop bits are settings the port takes.
    const p::PortResult settings = other.open(3, 9600, 8, 5, 3, 16384);
    EXPECT_TRUE(settings.ok()) << settings.message;
    other.ComClose(3);

    const p::PortResult absent = serial.open(4, 9600, 8, 1, 1, 16384);
    EXPECT_EQ(p::openCode(absent), p::OpenCode::NoSuchDevice);
    EXPECT_NE(absent.message.find("does not exist"), std::string::npos) << absent.message;
}

}  // namespace nvx::test
