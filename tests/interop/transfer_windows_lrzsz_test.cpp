// The Transfers menu's windows on a real port against lrzsz, one protocol
// family each: an XMODEM-1K send to rx, a YMODEM batch receive from sb and
// a ZMODEM batch send to rz. The window's model runs as the program runs
// it (open port, Start, the refresh timer); every peer is bounded by
// `timeout`.
#include <gtest/gtest.h>

#include "support/DeviceSystem.h"
#include "zmodem_peers.h"

namespace nvx::test {
namespace {

using ui::TransferItem;
namespace tr = platform::transfer;

struct Case {
    TransferItem item;
    std::string command;  // run in the peer's folder
    std::vector<std::pair<std::string, size_t>> files;
};

TEST(TransferWindowsLrzsz, EachFamilyMovesFilesWholeThroughItsWindow) {
    const Case cases[] = {
        {TransferItem::Xmodem1kSend, "rx -b -c got.bin", {{"a.bin", 20'003}}},
        {TransferItem::YmodemReceive, "sb -b a.bin e.bin", {{"a.bin", 30'001}, {"e.bin", 0}}},
        {TransferItem::ZmodemSend, "rz -b -y", {{"a.bin", 60'000}, {"c.bin", 1'000}}},
    };
    unsigned seed = 21;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        zmi::Scratch s;
        const bool send = ui::transferItemInfo(c.item).send;
        std::vector<std::string> data, paths;
        for (const auto& [name, size] : c.files) {
            data.push_back(zmi::randomData(size, seed++));
            paths.push_back((send ? s.ours() : s.peer()) + "/" + name);
            zmi::writeFile(paths.back(), data.back());
        }
        zmi::Peer peer(c.command, s.peer());
        ASSERT_FALSE(peer.device().empty());
        DeviceSystem d(peer.device());
        d.sys->settings.Speed = 115200;
        d.sys->settings.FlowControl = 2;  // none
        d.sys->settings.PROTOCOL_TIMEOUT = 0;
        ASSERT_TRUE(d.sys->connection.OpenDirectPort());

        auto& w = d.sys->transferWindows.window(c.item);
        w.open();
        if (send)
            w.setFiles(paths);
        else
            w.setFolder(s.ours());
        ASSERT_TRUE(w.start()) << w.model.lblStatus.text;
        ASSERT_TRUE(d.loop.runUntil([&] { return !w.running(); }, 40'000));
        EXPECT_EQ(w.outcome(), tr::Outcome::Success) << w.model.lblStatus.text;
        EXPECT_EQ(peer.wait(5000), 0);
        for (size_t i = 0; i < c.files.size(); ++i) {
            const std::string& name =
                c.item == TransferItem::Xmodem1kSend ? "got.bin" : c.files[i].first;
            std::string got = zmi::readFile((send ? s.peer() : s.ours()) + "/" + name);
            if (c.item == TransferItem::Xmodem1kSend) got.resize(data[i].size());  // padding
            EXPECT_EQ(zmi::digest(got), zmi::digest(data[i])) << name;
        }
        d.sys->connection.Command11_Click();
    }
}

}  // namespace
}  // namespace nvx::test
