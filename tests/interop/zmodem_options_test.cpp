// Our ZMODEM engine against sz and rz started with the options a user may
// give them (escaping every control character, 8 KiB subpackets, windows,
// frame lengths, CRC-16, no binary flag), each way, and with our own
// settings varied against the peer's defaults. Every row moves a small
// batch (a file of some subpackets, one shorter than a subpacket with
// control characters in it, an empty one) and must land bit-exact.
#include <gtest/gtest.h>

#include "zmodem_peers.h"

using namespace nvx::test::zmi;

namespace {

struct Row {
    const char* name;  // the test's name
    bool weSend;
    std::string peer;  // the lrzsz command; the sender's file names follow
    Settings ours;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.peer; }

Settings with(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

const std::vector<std::pair<std::string, std::string>>& batch() {
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"image.bin", randomData(150'003, 31)},
        {"notes.txt", "\x18\x11\x13\x10\x7f\xff\r\n@\r" + randomData(60, 32)},
        {"empty.bin", ""},
    };
    return files;
}

class ZmodemOptions : public ::testing::TestWithParam<Row> {};

TEST_P(ZmodemOptions, BatchArrivesExactly) {
    const Row& row = GetParam();
    Scratch dir;
    std::string names;
    for (const auto& [name, data] : batch()) {
        writeFile((row.weSend ? dir.ours() : dir.peer()) + "/" + name, data);
        names += " " + name;
    }
    Peer peer(row.weSend ? row.peer : row.peer + names, dir.peer(), 20);
    ASSERT_FALSE(peer.device().empty());
    Engine ours(row.weSend ? Role::Send : Role::Receive, row.ours);
    std::vector<std::unique_ptr<DiskFileSource>> sources;
    FolderSink sink(dir.ours());
    if (row.weSend) {
        std::vector<FileSource*> list;
        for (const auto& f : batch()) {
            sources.push_back(std::make_unique<DiskFileSource>(dir.ours() + "/" + f.first));
            list.push_back(sources.back().get());
        }
        ours.setSources(list);
    } else {
        ours.setSink(&sink);
    }
    const ZmodemRun run = pump(ours, peer.device());
    EXPECT_EQ(run.outcome, Outcome::Success) << run.reason;
    EXPECT_EQ(run.stats.filesDone, 3);
    EXPECT_EQ(peer.wait(10000), 0);
    for (const auto& [name, data] : batch())
        EXPECT_EQ(digest(readFile((row.weSend ? dir.peer() : dir.ours()) + "/" + name)),
                  digest(data))
            << name;
}

INSTANTIATE_TEST_SUITE_P(
    SzToUs, ZmodemOptions,
    ::testing::Values(
        Row{"defaults", false, "sz -b", {}}, Row{"escape_all", false, "sz -e -b", {}},
        Row{"try_8k", false, "sz -8 -b", {}}, Row{"start_8k", false, "sz --start-8k -b", {}},
        Row{"window_4k", false, "sz -w 4096 -b", {}}, Row{"frame_2k", false, "sz -l 2048 -b", {}},
        Row{"subpacket_256", false, "sz -L 256 -l 1024 -b", {}},
        Row{"crc16", false, "sz -o -b", {}},
        Row{"escape_crc16_window_subpacket", false, "sz -e -o -w 2048 -L 512 -b", {}},
        Row{"not_binary", false, "sz", {}},
        Row{"we_ask_escaping", false, "sz -b", with([](Settings& s) { s.escapeControls = true; })},
        Row{"we_check_crc16", false, "sz -8 -b", with([](Settings& s) { s.crc32 = false; })}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    UsToRz, ZmodemOptions,
    ::testing::Values(
        Row{"defaults", true, "rz -b -y", {}}, Row{"escape_all", true, "rz -e -b -y", {}},
        Row{"window_4k", true, "rz -w 4096 -b -y", {}}, Row{"not_binary", true, "rz -y", {}},
        Row{"escape_window", true, "rz -e -w 2048 -b -y", {}},
        Row{"we_send_crc16", true, "rz -b -y", with([](Settings& s) { s.crc32 = false; })},
        Row{"we_send_8k", true, "rz -b -y", with([](Settings& s) { s.subpacket = 8192; })},
        Row{"we_stream_unasked", true, "rz -b -y", with([](Settings& s) { s.window = 0; })},
        Row{"we_escape_crc16_small_window", true, "rz -e -b -y", with([](Settings& s) {
                s.crc32 = false;
                s.escapeControls = true;
                s.window = 4096;
                s.subpacket = 256;
            })}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
