// The XMODEM family and YMODEM engines against lrzsz (sx/rx, sb/rb), both
// directions. The lrzsz tool is attached through a socket pair behind a
// pseudo-terminal (a pseudo-terminal on both sides can lose its last byte
// when lrzsz closes it); every peer is bounded by `timeout`.
#include <gtest/gtest.h>

#include <memory>

#include "kermit_peers.h"
#include "platform/transfer/xmodem/Engine.h"

using namespace nvx::test;
namespace xm = nvx::platform::transfer::xmodem;
namespace transfer = nvx::platform::transfer;

namespace {

// `command` runs in `folder` with its standard input and output on the
// pseudo-terminal whose path is returned through `device`.
std::unique_ptr<PeerProcess> attach(const Scratch& s, const std::string& folder,
                                    const std::string& command, std::string& device) {
    device = s.dir + "/PEER";
    auto p = std::make_unique<PeerProcess>(
        std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + device,
                                 "SYSTEM:cd " + folder + " && exec timeout 60 " + command},
        s.dir, "/dev/null", 70);
    for (int i = 0; i < 250 && !fs::exists(device); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return p;
}

transfer::Outcome runOurs(xm::Engine& engine, const std::string& device, std::string& why) {
    const int fd = openRaw(device);
    if (fd < 0) {
        why = "cannot open " + device;
        return transfer::Outcome::Failed;
    }
    FdChannel channel(fd);
    std::atomic<bool> abort{false};
    const auto outcome = runTransfer(engine, channel, &abort);
    why = engine.failureReason();
    tcdrain(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(fd);
    return outcome;
}

}  // namespace

TEST(XmodemLrzsz, OurReceiverTakesFilesFromSxAndSb) {
    struct Case {
        xm::Variant variant;
        std::string command;
        std::vector<std::pair<std::string, size_t>> files;  // name, size
    };
    const std::vector<Case> cases = {
        {xm::Variant::Xmodem, "sx -b a.bin", {{"a.bin", 64 * 1024 + 5}}},
        {xm::Variant::XmodemCrc, "sx -b a.bin", {{"a.bin", 100'000}}},
        {xm::Variant::Xmodem1k, "sx -k -b a.bin", {{"a.bin", 200'003}}},
        {xm::Variant::Ymodem, "sb -b a.bin e.bin", {{"a.bin", 150'001}, {"e.bin", 0}}},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        Scratch s;
        std::vector<std::string> sent;
        for (auto& [name, size] : c.files) {
            sent.push_back(randomData(size, seed++));
            writeFile(s.peer() + "/" + name, sent.back());
        }
        std::string device;
        auto peer = attach(s, s.peer(), c.command, device);
        xm::Settings settings;
        settings.variant = c.variant;
        settings.receiveName = "got.bin";
        xm::Engine engine(xm::Role::Receive, settings);
        FolderSink sink(s.ours());
        engine.setSink(&sink);
        std::string why;
        ASSERT_EQ(runOurs(engine, device, why), transfer::Outcome::Success)
            << c.command << ": " << why;
        if (c.variant == xm::Variant::Ymodem) {
            for (size_t i = 0; i < c.files.size(); ++i)
                EXPECT_EQ(digest(readFile(s.ours() + "/" + c.files[i].first)), digest(sent[i]))
                    << c.command;
        } else {
            // XMODEM carries no length: the padding stays.
            const std::string got = readFile(s.ours() + "/got.bin");
            EXPECT_EQ(got.size() % 128, 0u) << c.command;
            EXPECT_EQ(digest(got.substr(0, sent[0].size())), digest(sent[0])) << c.command;
            EXPECT_EQ(got.substr(sent[0].size()),
                      std::string(got.size() - sent[0].size(), xm::SUB));
        }
    }
}

TEST(XmodemLrzsz, RxAndRbTakeFilesFromOurSender) {
    struct Case {
        xm::Variant variant;
        std::string command;
        std::vector<std::pair<std::string, size_t>> files;
    };
    const std::vector<Case> cases = {
        // rx takes about 55 ms per 128-byte block whatever the sender does:
        // small files for those.
        {xm::Variant::Xmodem, "rx -b got.bin", {{"a.bin", 8 * 1024 + 5}}},
        {xm::Variant::XmodemCrc, "rx -b -c got.bin", {{"a.bin", 10'000}}},
        {xm::Variant::Xmodem1k, "rx -b -c got.bin", {{"a.bin", 200'003}}},
        {xm::Variant::Ymodem, "rb -b -y", {{"a.bin", 150'001}, {"e.bin", 0}, {"c.bin", 1000}}},
    };
    unsigned seed = 11;
    for (const Case& c : cases) {
        Scratch s;
        std::vector<std::string> sent;
        std::vector<std::unique_ptr<DiskFileSource>> sources;
        std::vector<transfer::FileSource*> list;
        for (auto& [name, size] : c.files) {
            sent.push_back(randomData(size, seed++));
            writeFile(s.ours() + "/" + name, sent.back());
            sources.push_back(std::make_unique<DiskFileSource>(s.ours() + "/" + name));
            list.push_back(sources.back().get());
        }
        std::string device;
        auto peer = attach(s, s.peer(), c.command, device);
        xm::Settings settings;
        settings.variant = c.variant;
        xm::Engine engine(xm::Role::Send, settings);
        engine.setSources(list);
        std::string why;
        ASSERT_EQ(runOurs(engine, device, why), transfer::Outcome::Success)
            << c.command << ": " << why;
        EXPECT_EQ(peer->wait(10000), 0) << c.command;
        if (c.variant == xm::Variant::Ymodem) {
            for (size_t i = 0; i < c.files.size(); ++i)
                EXPECT_EQ(digest(readFile(s.peer() + "/" + c.files[i].first)), digest(sent[i]))
                    << c.command << " " << c.files[i].first;
        } else {
            const std::string got = readFile(s.peer() + "/got.bin");
            EXPECT_EQ(digest(got.substr(0, sent[0].size())), digest(sent[0])) << c.command;
        }
    }
}
