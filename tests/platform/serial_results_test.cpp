// Every operation of the serial library says whether it worked and, when
// not, which failure it was and why; the integer codes of ComOpen and
// ComPuts come from the same results.
#include <gtest/gtest.h>

#include "platform/MemoryPort.h"
#include "platform/Serial.h"
#include "platform/VirtualEventLoop.h"

namespace nvx::platform {
namespace {

TEST(SerialResults, FailuresSayWhichAndWhy) {
    VirtualEventLoop loop;
    MemoryPortBackend ports;
    SerialLibrary serial(ports, loop);

    // On a port that is not open, every operation says so.
    for (const PortResult& r :
         {serial.ComPutc(2, 'x'), serial.ComSetFlow(2, 0), serial.send(2, "x"), serial.ComClose(2),
          serial.Com_Flush(2, 1), serial.ComSetWriteTimeout(2, 100)}) {
        EXPECT_EQ(r.error, PortError::NotOpen);
        EXPECT_NE(r.message.find("COM2"), std::string::npos) << r.message;
    }
    EXPECT_EQ(serial.ComPuts(2, "x"), -1);

    // Opens: the result, and ComOpen's code made from it.
    const struct {
        int port, dataBits;
        PortError error;
        int code;
    } opens[] = {{0, 8, PortError::OutOfRange, OpenCode::OutOfRange},
                 {2, 9, PortError::BadSettings, OpenCode::BadSettings},
                 {2, 8, PortError::None, 2},
                 {2, 8, PortError::AlreadyOpen, OpenCode::AlreadyOpen}};
    for (const auto& o : opens) {
        SCOPED_TRACE(o.port);
        const PortResult r = serial.open(o.port, 9600, o.dataBits, 1, 1, 1024);
        EXPECT_EQ(r.error, o.error) << r.message;
        EXPECT_EQ(r.ok(), r.message.empty());
        if (!r.ok()) {
            EXPECT_EQ(openCode(r), o.code);
        }
    }
    ports.failOpen(3, OpenCode::PermissionDenied);
    EXPECT_EQ(serial.open(3, 9600, 8, 1, 1, 1024).error, PortError::PermissionDenied);
    EXPECT_EQ(serial.ComOpen("com", 3, 9600, 8, 1, 1, 1024, 1024), OpenCode::PermissionDenied);

    // A write the device refuses is a failure of ComPutc too, no longer
    // dropped; ComPuts gives -1 for it.
    ports.failWrites(2, 2);
    const PortResult putc = serial.ComPutc(2, 'x');
    EXPECT_EQ(putc.error, PortError::Failed);
    EXPECT_NE(putc.systemError, 0);
    EXPECT_EQ(serial.ComPuts(2, "ab"), -1);
    EXPECT_TRUE(serial.ComPutc(2, 'y').ok());
    EXPECT_EQ(serial.ComPuts(2, "z"), 1);
    EXPECT_EQ(ports.written(2), "yz");
    EXPECT_TRUE(serial.ComSetFlow(2, 0).ok());
    EXPECT_EQ(ports.flowOf(2), 0);
    EXPECT_TRUE(serial.ComClose(2).ok());
}

}  // namespace
}  // namespace nvx::platform
