// The simulated cycler program starts a ZMODEM send while the service
// screen's terminal watches the line: the ZMODEM receive window takes the
// port over on the waiting bytes and the file lands whole in its folder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/DeviceSystem.h"
#include "support/SimProcess.h"

namespace nvx::test {
namespace {

TEST(ZmodemReceiveEndToEnd, ACyclerSendLandsWholeInTheReceiveFolder) {
    TempDir files;
    std::string data(120'000, '\0');
    std::mt19937 rng(7);
    for (char& c : data) c = static_cast<char>(rng());
    writeFile(files.file("run42.log"), data);
    SimProcess cycler({"--model", "helion", "--zmodem-file", files.file("run42.log")});
    ASSERT_FALSE(cycler.device().empty()) << "nvx-cycler-sim printed no device within 10 s";

    DeviceSystem device(cycler.device());
    auto& sys = *device.sys;
    sys.settings.ZMODEM_RECEIVE_DETECT = true;
    sys.settings.PROTOCOL_DIRECTORY = "C:\\received";
    sys.connection.Command1_Click();
    ASSERT_TRUE(device.serial.isOpen(2));
    sys.channel.Command19_Click();  // "Timer1 ON": the terminal watches
    for (char k : std::string("ZSEND")) sys.channel.Exchange_KeyPress(k);
    sys.channel.Exchange_KeyPress(13);

    auto& w = sys.transferWindows.window(ui::TransferItem::ZmodemReceive);
    ASSERT_TRUE(device.loop.runUntil([&] { return w.running(); }, 10'000))
        << "receive box: " << sys.form1.Exchange1.text;
    EXPECT_TRUE(w.model.screen.visible);
    EXPECT_FALSE(sys.timers.Timer1.enabled());
    ASSERT_TRUE(device.loop.runUntil([&] { return !w.running(); }, 30'000));
    EXPECT_EQ(w.outcome(), platform::transfer::Outcome::Success) << w.model.lblStatus.text;
    const std::string got = readFile(device.paths.toHost("C:\\received\\run42.log"));
    EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
    EXPECT_EQ(sys.form1.Exchange1.text.find("rz\r"), std::string::npos)
        << "the start sequence is the engine's, not the terminal's";
    EXPECT_TRUE(device.dialogs.shown().empty());
}

}  // namespace
}  // namespace nvx::test
