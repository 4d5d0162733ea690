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

// One run: which of our variants, the lrzsz command (the sender's file names
// follow it), and the files of the batch (XMODEM: the first only).
struct Row {
    const char* name;
    xm::Variant variant;
    std::string peer;
    std::vector<std::pair<std::string, size_t>> files;  // name, size
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.peer; }

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

class FromLrzsz : public ::testing::TestWithParam<Row> {};
class ToLrzsz : public ::testing::TestWithParam<Row> {};

// The first `size` bytes must be the file; XMODEM pads the rest of the
// last block with SUB.
void expectXmodemFile(const std::string& got, const std::string& sent) {
    EXPECT_EQ(digest(got.substr(0, sent.size())), digest(sent));
    EXPECT_LT(got.size() - sent.size(), 1024u);
    EXPECT_EQ(got.substr(std::min(got.size(), sent.size())),
              std::string(got.size() > sent.size() ? got.size() - sent.size() : 0, xm::SUB));
}

}  // namespace

TEST_P(FromLrzsz, OurReceiverTakesTheFilesExactly) {
    const Row& row = GetParam();
    Scratch s;
    std::vector<std::string> sent;
    std::string names;
    unsigned seed = 1;
    for (auto& [name, size] : row.files) {
        sent.push_back(randomData(size, seed++));
        writeFile(s.peer() + "/" + name, sent.back());
        names += " " + name;
    }
    std::string device;
    auto peer = attach(s, s.peer(), row.peer + names, device);
    xm::Settings settings;
    settings.variant = row.variant;
    settings.receiveName = "got.bin";
    xm::Engine engine(xm::Role::Receive, settings);
    FolderSink sink(s.ours());
    engine.setSink(&sink);
    std::string why;
    ASSERT_EQ(runOurs(engine, device, why), transfer::Outcome::Success) << why;
    if (row.variant == xm::Variant::Ymodem) {
        for (size_t i = 0; i < row.files.size(); ++i)
            EXPECT_EQ(digest(readFile(s.ours() + "/" + row.files[i].first)), digest(sent[i]))
                << row.files[i].first;
    } else {
        expectXmodemFile(readFile(s.ours() + "/got.bin"), sent[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    XmodemLrzsz, FromLrzsz,
    ::testing::Values(
        Row{"sx_to_checksum", xm::Variant::Xmodem, "sx -b", {{"a.bin", 64 * 1024 + 5}}},
        Row{"sx_to_crc", xm::Variant::XmodemCrc, "sx -b", {{"a.bin", 100'000}}},
        Row{"sx_not_binary", xm::Variant::XmodemCrc, "sx", {{"a.bin", 20'000}}},
        Row{"sx_1k_to_1k", xm::Variant::Xmodem1k, "sx -k -b", {{"a.bin", 200'003}}},
        Row{"sx_1k_to_crc", xm::Variant::XmodemCrc, "sx -k -b", {{"a.bin", 100'001}}},
        Row{"sx_1k_to_checksum", xm::Variant::Xmodem, "sx -k -b", {{"a.bin", 100'001}}},
        Row{"sb_128", xm::Variant::Ymodem, "sb -b", {{"a.bin", 50'001}, {"e.bin", 0}}},
        Row{"sb_1k", xm::Variant::Ymodem, "sb -k -b", {{"a.bin", 150'001}, {"e.bin", 0}}},
        Row{"sb_1k_not_binary", xm::Variant::Ymodem, "sb -k", {{"a.bin", 30'000}, {"b.bin", 100}}}),
    rowName);

TEST_P(ToLrzsz, TheLrzszReceiverTakesOurFilesExactly) {
    const Row& row = GetParam();
    Scratch s;
    std::vector<std::string> sent;
    std::vector<std::unique_ptr<DiskFileSource>> sources;
    std::vector<transfer::FileSource*> list;
    unsigned seed = 11;
    for (auto& [name, size] : row.files) {
        sent.push_back(randomData(size, seed++));
        writeFile(s.ours() + "/" + name, sent.back());
        sources.push_back(std::make_unique<DiskFileSource>(s.ours() + "/" + name));
        list.push_back(sources.back().get());
    }
    std::string device;
    auto peer = attach(s, s.peer(), row.peer, device);
    xm::Settings settings;
    settings.variant = row.variant;
    xm::Engine engine(xm::Role::Send, settings);
    engine.setSources(list);
    std::string why;
    ASSERT_EQ(runOurs(engine, device, why), transfer::Outcome::Success) << why;
    EXPECT_EQ(peer->wait(10000), 0);
    if (row.variant == xm::Variant::Ymodem) {
        for (size_t i = 0; i < row.files.size(); ++i)
            EXPECT_EQ(digest(readFile(s.peer() + "/" + row.files[i].first)), digest(sent[i]))
                << row.files[i].first;
    } else {
        expectXmodemFile(readFile(s.peer() + "/got.bin"), sent[0]);
    }
}

// rx takes about 55 ms per 128-byte block whatever the sender does: small
// files for those.
INSTANTIATE_TEST_SUITE_P(
    XmodemLrzsz, ToLrzsz,
    ::testing::Values(
        Row{"checksum_to_rx", xm::Variant::Xmodem, "rx -b got.bin", {{"a.bin", 8 * 1024 + 5}}},
        Row{"crc_to_rx_c", xm::Variant::XmodemCrc, "rx -b -c got.bin", {{"a.bin", 10'000}}},
        Row{"1k_to_rx_c", xm::Variant::Xmodem1k, "rx -b -c got.bin", {{"a.bin", 200'003}}},
        Row{"1k_to_rx_checksum", xm::Variant::Xmodem1k, "rx -b got.bin", {{"a.bin", 8'000}}},
        Row{"1k_to_rx_not_binary", xm::Variant::Xmodem1k, "rx -c got.bin", {{"a.bin", 50'000}}},
        Row{"ymodem_to_rb",
            xm::Variant::Ymodem,
            "rb -b -y",
            {{"a.bin", 150'001}, {"e.bin", 0}, {"c.bin", 1000}}},
        Row{"ymodem_to_rb_not_binary",
            xm::Variant::Ymodem,
            "rb -y",
            {{"a.bin", 40'000}, {"c.bin", 129}}}),
    rowName);
