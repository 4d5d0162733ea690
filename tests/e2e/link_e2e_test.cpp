// The link code in real time over a pseudo-terminal to the simulated
// cycler program: the terminal shows the answer to a typed "*IDN?", and the
// status check identifies a Helion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/System.h"
#include "platform/TermiosPort.h"
#include "support/DeviceSystem.h"
#include "support/RealTimeLoop.h"
#include "support/SimProcess.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

void identifiesAHelion(const std::vector<std::string>& line) {
    std::vector<std::string> args = {"--model", "helion"};
    args.insert(args.end(), line.begin(), line.end());
    SimProcess cycler(args);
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
    ASSERT_TRUE(serial.isOpen(2));
    for (char k : std::string("*IDN?")) sys.channel.Exchange_KeyPress(k);
    sys.channel.Exchange_KeyPress(13);
    sys.channel.Command19_Click();
    EXPECT_TRUE(loop.runUntil(
        [&] { return sys.form1.Exchange1.text.find("\r\n\r\n") != std::string::npos; }, 5000))
        << "receive box: " << sys.form1.Exchange1.text;
    EXPECT_NE(sys.form1.Exchange1.text.find("AXR-605"), std::string::npos)
        << sys.form1.Exchange1.text;
    EXPECT_EQ(sys.form1.Exchange.text, "*IDN?\r\n");
    EXPECT_EQ(sys.link.PacketErrors, 0);
    EXPECT_TRUE(serial.isOpen(2)) << "a piece of the answer was taken for a packet error";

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

// The terminal and the status check on a line as the program meets it:
// unpaced, and paced at 9600 and 19200 bit/s with the replies handed over in
// pieces split at random (the identification's capitals then begin reads).
TEST(LinkEndToEnd, IdentifiesAHelionOverAPseudoTerminal) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--baud", "9600", "--chunk", "1-8", "--seed", "1"},
        {"--baud", "19200", "--chunk", "1-16", "--seed", "2"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.empty() ? "unpaced" : line[1]);
        identifiesAHelion(line);
    }
}

}  // namespace
}  // namespace nvx::test
