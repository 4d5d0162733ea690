// Files on disk for the transfer engines: a received file takes its real
// name only when complete; with resume on, an incomplete one is kept and
// continued from an offset; a protocol that carries the modification time
// gives it to the received file; only regular files are sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "WirePair.h"
#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/Protocols.h"
#include "support/TestSystem.h"

using namespace nvx::platform::transfer;
using nvx::test::fileExists;
using nvx::test::readFile;
using nvx::test::TempDir;
using nvx::test::writeFile;

TEST(FolderSink, FileTakesItsNameOnlyWhenComplete) {
    TempDir dir;
    FolderSink sink(dir.path());
    ASSERT_TRUE(sink.open("a.bin"));
    ASSERT_TRUE(sink.write("abc", 3));
    EXPECT_FALSE(fileExists(dir.file("a.bin")));
    EXPECT_FALSE(sink.close(false));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    sink.setModificationTime(1000000000);
    ASSERT_TRUE(sink.open("a.bin"));
    ASSERT_TRUE(sink.write("xyz", 3));
    ASSERT_TRUE(sink.close(true));
    EXPECT_EQ(readFile(dir.file("a.bin")), "xyz");
    EXPECT_EQ(sink.lastStored(), dir.file("a.bin"));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_FALSE(fileExists(dir.file(".a.bin.part")));
}

TEST(FolderSink, ResumeGoesOnFromTheConfirmedLength) {
    TempDir dir;
    FolderSink sink(dir.path());
    // Without resume nothing is kept and nothing can be resumed.
    EXPECT_EQ(sink.partialLength("r.bin"), 0);
    sink.setResume(true);
    ASSERT_TRUE(sink.open("r.bin"));
    ASSERT_TRUE(sink.write("0123456789", 10));
    sink.close(false);
    EXPECT_EQ(sink.partialLength("r.bin"), 10);
    EXPECT_FALSE(sink.openResume("r.bin", 11));  // more than is kept
    // Only 6 bytes were confirmed: the rest is cut before going on.
    ASSERT_TRUE(sink.openResume("r.bin", 6));
    ASSERT_TRUE(sink.write("ab", 2));
    ASSERT_TRUE(sink.close(true));
    EXPECT_EQ(readFile(dir.file("r.bin")), "012345ab");
    EXPECT_EQ(sink.partialLength("r.bin"), 0);
}

TEST(DiskFileSource, ReadsSeeksAndReportsNameSizeAndTime) {
    TempDir dir;
    writeFile(dir.file("s.txt"), "hello world");
    DiskFileSource src(dir.file("s.txt"));
    ASSERT_TRUE(src.ok());
    EXPECT_EQ(src.name(), "s.txt");
    EXPECT_EQ(src.size(), 11);
    EXPECT_GT(src.mtime(), 0);
    char buf[16];
    ASSERT_TRUE(src.seek(6));
    EXPECT_EQ(std::string(buf, src.read(buf, sizeof buf)), "world");
    EXPECT_FALSE(src.seek(12));
    EXPECT_FALSE(DiskFileSource(dir.path()).ok());  // a folder is not a file
}

// Only a regular file is sent: a FIFO, a folder or a missing file is
// refused at once, with the cause, and the FIFO is never waited on.
TEST(DiskFileSource, AnythingButARegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        const char* name;
        const char* cause;
    } cases[] = {{"fifo", "it is not a regular file"},
                 {"folder", "it is a folder"},
                 {"missing", "No such file or directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        auto prepared = std::async(std::launch::async,
                                   [&] { return prepareSend(Protocol::Zmodem, {path}, {}).error; });
        if (prepared.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waits for a writer";
            // Let the waiting open go.
            ::close(::open(path.c_str(), O_RDWR | O_NONBLOCK));
        }
        EXPECT_EQ(prepared.get(), "Cannot read " + path + " (" + c.cause + ")");
    }
}

TEST(DiskFiles, ReceivedFileKeepsTheSendersModificationTime) {
    for (Protocol p : {Protocol::Ymodem, Protocol::Zmodem}) {
        SCOPED_TRACE(protocolName(p));
        TempDir dir;
        writeFile(dir.file("log.txt"), nvx::test::randomData(5000, 3));
        struct utimbuf t {};
        t.actime = t.modtime = 1234567890;
        ASSERT_EQ(utime(dir.file("log.txt").c_str(), &t), 0);
        PreparedTransfer send = prepareSend(p, {dir.file("log.txt")}, {});
        PreparedTransfer receive = prepareReceive(p, dir.file("in"), {});
        ASSERT_TRUE(send.engine && receive.engine);
        nvx::test::FaultyWire there, back;
        int64_t now = 0;
        nvx::test::runPair(*send.engine, *receive.engine, there, back, now, 600'000, [] {});
        ASSERT_EQ(receive.engine->outcome(), Outcome::Success);
        struct stat st {};
        ASSERT_EQ(stat(dir.file("in/log.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1234567890);
    }
}
