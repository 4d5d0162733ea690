// The link code in real time over a pseudo-terminal to the simulated
// cycler program: the terminal shows the answer to a typed "*IDN?", and the
// status check identifies a Helion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/System.h"
#include "platform/TermiosPort.h"
#include "support/SimProcess.h"
#include "support/RealTimeLoop.h"
#include "support/DeviceSystem.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

TEST(LinkEndToEnd, IdentifiesAHelionOverAPseudoTerminal) {
    SimProcess cycler({"--model", "helion"});
    ASSERT_FALSE(cycler.device().empty()) << "nvx-cycler-sim printed no device within 10 s";

    DeviceSystem device(cycler.device());
    auto& sys = *device.sys;
    auto& loop = device.loop;
    auto& dialogs = device.dialogs;
    auto& serial = device.serial;
    ASSERT_EQ(sys.settings.Port, 2);

    // The terminal: the typed question goes out at once, the answer shows
    // once the watcher runs.
    sys.connection.Command1_Click();
    ASSERT_TRUE(serial.isOpen(2)) << serial.lastOpenError(2);
    for (char k : std::string("*IDN?")) sys.channel.Exchange_KeyPress(k);
    sys.channel.Exchange_KeyPress(13);
    sys.channel.Command19_Click();
    EXPECT_TRUE(loop.runUntil([&] { return sys.form1.Exchange1.text.find("\r\n\r\n") != std::string::npos; }, 5000))
        << "receive box: " << sys.form1.Exchange1.text;
    EXPECT_NE(sys.form1.Exchange1.text.find("AXR-605"), std::string::npos) << sys.form1.Exchange1.text;
    EXPECT_EQ(sys.form1.Exchange.text, "*IDN?\r\n");

    // The status check: identification, test mode, the model check.
    sys.startScreen.chooseModel(true, false);
    dialogs.expectPrefix("Cycler information is : ");
    const auto started = std::chrono::steady_clock::now();
    sys.cycler.CyclerStatus();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));

    const std::string& id = sys.link.Identification;
    ASSERT_GE(id.size(), 18u) << id;
    EXPECT_EQ(id[17], '0') << id;
    EXPECT_FALSE(sys.link.BootMode);
    EXPECT_FALSE(sys.link.IdentificationFields[2].empty());
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(serial.isOpen(2));
}

}  // namespace
}  // namespace nvx::test
