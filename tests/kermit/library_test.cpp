// The Kermit transfer library on an in-memory port, with an engine of our
// own as the peer: the status the polling screen reads, settings reaching
// the protocol, file names, logs and cancelling.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "EngineHarness.h"
#include "platform/MemoryPort.h"
#include "platform/Paths.h"
#include "platform/ThreadKermitLibrary.h"
#include "platform/VirtualEventLoop.h"
#include "platform/transfer/Runner.h"

using namespace nvx::platform;
using namespace nvx::test;
namespace fs = std::filesystem;

namespace {

constexpr int kPort = 3;

// A serial library with port 3 open on memory, a Kermit engine on the far
// end answering in real time, and scratch folders.
struct LibraryFixture : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/nvx-kermit-lib-XXXXXX";
        dir = mkdtemp(tmpl);
        library = std::make_unique<ThreadKermitLibrary>(serial, dir + "/received", dir + "/logs");
        ASSERT_EQ(serial.ComOpen("COM", kPort, 115200, 8, 1, 1, 0, 0), kPort);
        // The peer answers each write at once: no time needs to pass.
        backend.attach(kPort, [this](const std::string& bytes) {
            std::lock_guard<std::mutex> lock(peerMutex);
            if (!peer) return;
            peer->receive(bytes, 0);
            const std::string out = peer->takeOutput();
            heard += static_cast<int64_t>(bytes.size());
            if (muteAfter >= 0 && heard >= muteAfter) mute = true;
            if (!mute) backend.deliver(kPort, out);
            peerHeard.notify_all();
        });
    }
    void TearDown() override {
        library.reset();
        serial.ComClose(kPort);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void startPeer(Role role, Settings s = {}) {
        std::lock_guard<std::mutex> lock(peerMutex);
        peer = std::make_unique<Engine>(role, s);
        peer->setSource(&peerSource);
        peer->setSink(&peerSink);
        peer->start(0);
        backend.deliver(kPort, peer->takeOutput());
    }
    // The transfer's thread ends with its outcome (no lingering after a
    // success or a failure the peer caused).
    int waitForCompletion() {
        library->wait(kPort);
        return serial.ComGetFileCompletionState(kPort);
    }
    // Until the peer has heard `bytes` bytes (a hang shows as a test time-out).
    void waitUntilPeerHeard(int64_t bytes) {
        std::unique_lock<std::mutex> lock(peerMutex);
        peerHeard.wait(lock, [&] { return heard >= bytes; });
    }
    void writeFile(const std::string& path, const std::string& data) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }

    std::string dir;
    MemoryPortBackend backend;
    VirtualEventLoop loop;
    SerialLibrary serial{backend, loop};
    std::unique_ptr<ThreadKermitLibrary> library;
    std::mutex peerMutex;
    std::condition_variable peerHeard;
    int64_t heard = 0;
    std::unique_ptr<Engine> peer;
    MemorySource peerSource{"from-cycler.log", testData(20'000, 5)};
    MemorySink peerSink;
    std::atomic<bool> mute{false};
    int64_t muteAfter = -1;  // the peer's answers are lost once it heard this much
};

}  // namespace

TEST_F(LibraryFixture, SendReportsProgressAndSuccessWithTheSettingsGiven) {
    const std::string data = testData(150'000, 8);
    writeFile(dir + "/fe/dload5.zip", data);
    startPeer(Role::Receive, [] {
        Settings s;
        s.window = 31;
        s.longLength = 9024;
        s.blockCheck = 3;
        return s;
    }());
    EXPECT_EQ(library->ComSetKermitImage(kPort, 1), 1);
    EXPECT_EQ(library->ComSetKermitQuote(kPort, 2), 1);
    EXPECT_EQ(library->ComSetKermitWinsize(kPort, 8), 1);
    EXPECT_EQ(library->ComSetKermitLongsize(kPort, 2000), 1);
    EXPECT_EQ(library->ComSetKermitChktype(kPort, 3), 1);
    EXPECT_EQ(library->ComGetKermitImage(kPort), 1);
    EXPECT_EQ(library->ComGetKermitQuote(kPort), 2);
    EXPECT_EQ(library->ComSetKermitDebugFile(kPort, "KERMIT_S.LOG"), 1);

    ASSERT_EQ(library->ComSK_Thread(kPort, dir + "/fe" + kFolderNameSeparator + "dload5.zip"), 1);
    EXPECT_EQ(serial.ComGetTotal(kPort), 150'000)
        << "the total is known as soon as the send starts";
    EXPECT_EQ(waitForCompletion(), Completion::Success);
    EXPECT_EQ(serial.ComGetBytes(kPort), 150'000);
    EXPECT_EQ(serial.ComGetErrors(kPort), 0);
    std::string name;
    serial.ComGetNameOnly(kPort, name);
    EXPECT_EQ(name, "dload5.zip");
    library->wait(kPort);
    EXPECT_EQ(peerSink.stored["dload5.zip"], data);
    EXPECT_EQ(peer->negotiated().window, 8);
    EXPECT_EQ(peer->negotiated().checkType, 3);
    EXPECT_EQ(peer->negotiated().tx.qbin, '&');
    EXPECT_EQ(peer->negotiated().sendLimit, 2000) << "we offer the same length to receive";
    // The log names what happened, in the log folder.
    std::ifstream log(dir + "/logs/KERMIT_S.LOG");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("negotiated: check 3, window 8, packet 2000"), std::string::npos) << text;
    EXPECT_NE(text.find("outcome 10001"), std::string::npos);
}

TEST_F(LibraryFixture, StartRefusals) {
    EXPECT_EQ(library->ComSK_Thread(kPort, dir + kFolderNameSeparator + "missing.zip"), -1);
    EXPECT_EQ(library->ComSK_Thread(kPort, dir + kFolderNameSeparator), -1)
        << "a folder is not a file";
    writeFile(dir + "/x.zip", "x");
    EXPECT_EQ(library->ComSK_Thread(7, dir + kFolderNameSeparator + "x.zip"), -1)
        << "port not open";
    EXPECT_EQ(library->ComSetKermitChktype(kPort, 5), -1);
    EXPECT_EQ(library->ComSetKermitQuote(kPort, 3), -1);
    EXPECT_EQ(library->ComK_Thread_ABORT(kPort), 0) << "nothing to stop";
    // A second start while the first runs is refused.
    mute = true;
    ASSERT_EQ(library->ComSK_Thread(kPort, dir + kFolderNameSeparator + "x.zip"), 1);
    EXPECT_EQ(library->ComSK_Thread(kPort, dir + kFolderNameSeparator + "x.zip"), -1);
    EXPECT_EQ(library->ComRK_Thread(kPort), -1);
    EXPECT_EQ(library->ComK_Thread_ABORT(kPort), 1);
}

TEST_F(LibraryFixture, ReceiveStoresTheFileInTheReceiveFolder) {
    peerSource.fileName = "../../firmware/from-cycler.log";
    ASSERT_EQ(library->ComRK_Thread(kPort), 1);
    startPeer(Role::Send);
    EXPECT_EQ(waitForCompletion(), Completion::Success);
    library->wait(kPort);
    std::ifstream f(dir + "/received/from-cycler.log", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(got, peerSource.data);
    std::string name;
    serial.ComGetNameOnly(kPort, name);
    EXPECT_EQ(name, "from-cycler.log");
    EXPECT_EQ(serial.ComGetBytes(kPort), 20'000);
    EXPECT_EQ(serial.ComGetTotal(kPort), 20'000);
}

TEST_F(LibraryFixture, AbortStopsTheTransferAndTellsThePeer) {
    writeFile(dir + "/big.bin", testData(500'000, 2));
    startPeer(Role::Receive);
    muteAfter = 10'000;  // the peer hears everything but its answers are lost
    ASSERT_EQ(library->ComSK_Thread(kPort, dir + kFolderNameSeparator + "big.bin"), 1);
    waitUntilPeerHeard(10'000);
    EXPECT_EQ(library->ComK_Thread_ABORT(kPort), 1);
    EXPECT_EQ(serial.ComGetFileCompletionState(kPort), Completion::Aborted);
    EXPECT_EQ(serial.ComGetErrorNo(kPort), kermit::ErrorNo::Aborted);
    EXPECT_EQ(library->ComK_Thread_ABORT(kPort), 0) << "already stopped";
    // The next transfer starts at once, though the cancelled one still
    // waits to repeat its error packet.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(library->ComRK_Thread(kPort), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(library->ComK_Thread_ABORT(kPort), 1);
    library.reset();  // does not wait for the lingering error packet
    std::lock_guard<std::mutex> lock(peerMutex);
    EXPECT_EQ(peer->outcome(), Outcome::Failed);
    EXPECT_EQ(peer->stats().lastError, kermit::ErrorNo::PeerError);
}

TEST(KermitLibraryPaths, SendTextResolvesHostAndWindowsFolders) {
    char tmpl[] = "/tmp/nvx-kermit-path-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    fs::create_directories(root + "/NVX/dload/BIVEX");
    std::ofstream(root + "/NVX/dload/BIVEX/DLOAD.ZIP") << "x";
    PathMap paths;
    paths.setDriveRoot('C', root);
    MemoryPortBackend backend;
    VirtualEventLoop loop;
    SerialLibrary serial(backend, loop);
    ThreadKermitLibrary library(serial, root + "/r", root + "/l", &paths);
    const char sep = kFolderNameSeparator;
    EXPECT_EQ(
        library.resolveSendPath("C:\\nvx\\dload\\bivex\\\\" + std::string(1, sep) + "dload.zip"),
        root + "/NVX/dload/BIVEX/DLOAD.ZIP");
    EXPECT_EQ(library.resolveSendPath("/opt/fw/" + std::string(1, sep) + "dload.zip"),
              "/opt/fw/dload.zip");
    EXPECT_EQ(library.resolveSendPath("/opt/fw" + std::string(1, sep) + "dload.zip"),
              "/opt/fw/dload.zip");
    EXPECT_EQ(library.resolveSendPath("plain.zip"), "plain.zip");
    fs::remove_all(root);
}

TEST(KermitLibraryPaths, DefaultFoldersFollowXdg) {
    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(ThreadKermitLibrary::defaultReceiveFolder(), "/data/nvx/received");
    EXPECT_EQ(ThreadKermitLibrary::defaultLogFolder(), "/state/nvx");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_STATE_HOME");
}

TEST_F(LibraryFixture, ClosingThePortMidTransferStopsTheTransferFirst) {
    writeFile(dir + "/big.bin", testData(500'000, 3));
    startPeer(Role::Receive);
    ASSERT_EQ(library->ComSK_Thread(kPort, dir + kFolderNameSeparator + "big.bin"), 1);
    waitUntilPeerHeard(10'000);
    // The transfer thread is still writing when the program closes the port:
    // it must be stopped before the device and buffer go away.
    const auto before = std::chrono::steady_clock::now();
    serial.ComClose(kPort);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_FALSE(serial.isOpen(kPort));
    EXPECT_EQ(library->ComK_Thread_ABORT(kPort), 0) << "nothing left running";
}

TEST_F(LibraryFixture, APortWithParityGetsTheEighthBitPrefixedWhateverTheQuoteSetting) {
    // The service screen and the wizard open the port with the parity of
    // the settings; a 7E1 line carries no 8th bit.
    serial.ComClose(kPort);
    ASSERT_EQ(serial.ComOpen("COM", kPort, 115200, 7, 3, 1, 0, 0), kPort);
    const std::string data = testData(10'000, 9);
    writeFile(dir + "/fe/dload.zip", data);
    startPeer(Role::Receive);
    EXPECT_EQ(library->ComSetKermitQuote(kPort, 0), 1);
    ASSERT_EQ(library->ComSK_Thread(kPort, dir + "/fe" + kFolderNameSeparator + "dload.zip"), 1);
    EXPECT_EQ(waitForCompletion(), Completion::Success);
    library->wait(kPort);
    EXPECT_EQ(peerSink.stored["dload.zip"], data);
    EXPECT_EQ(peer->negotiated().tx.qbin, '&');
}
