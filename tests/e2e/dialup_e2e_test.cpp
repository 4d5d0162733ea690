// Dial-up in real time: the program's System on the termios backend dials
// (or answers) nvx-cycler-sim --modem on its pseudo-terminal, through the
// modem modes and through the telephony service, and talks to the cycler
// behind the modem; then a whole Helion upgrade runs over the modem link.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/System.h"
#include "e2e/CyclerState.h"
#include "sim/CyclerSim.h"
#include "sim/Packages.h"
#include "sim/SRecord.h"
#include "support/DeviceSystem.h"
#include "support/SimProcess.h"

namespace nvx::test {
namespace {

// Each test starts the simulator as a separate process, gives its pseudo-terminal to the System,
// and drives that System through its settings and click handlers. TAPI_CONNECTION_MODE chooses
// between dialling (3) and answering (2), and TAPI_SELECT switches to a modem listed in nvx.ini.
// Settings and expected dialogs must be in place before the connecting call, because the port is
// checked as soon as that call returns. The open port tells the two routes apart: 2 for the modem
// modes, 91 for telephony.
const std::vector<std::string> kQuickModem = {
    "--model", "helion", "--modem", "--dial-delay", "100", "--ring-interval", "100"};

// "*IDN?" typed in the terminal gets the cycler's answer.
void expectIdentification(app::System& sys, RealTimeLoop& loop) {
    // Emptied first, so that an answer left from an earlier call in the same test cannot satisfy
    // the search below.
    sys.form1.Exchange1.text.clear();
    for (char k : std::string("*IDN?")) sys.channel.Exchange_KeyPress(k);
    sys.channel.Exchange_KeyPress(13);
    sys.channel.Command19_Click();
    EXPECT_TRUE(loop.runUntil(
        [&] { return sys.form1.Exchange1.text.find("AXR-605") != std::string::npos; }, 5000))
        << "receive box: " << sys.form1.Exchange1.text;
}

TEST(DialupEndToEnd, ModemDialReachesTheCycler) {
    SimProcess cycler(kQuickModem);
    ASSERT_FALSE(cycler.device().empty());
    DeviceSystem device(cycler.device());
    auto& sys = *device.sys;
    sys.settings.TAPI_CONNECTION_MODE = 3;
    sys.settings.TAPI_PHONE = "555-0100";
    sys.connection.Command1_Click();
    ASSERT_TRUE(device.serial.isOpen(2));
    EXPECT_TRUE(sys.form1.Exchange.enabled);
    EXPECT_FALSE(sys.dialup.ConnectStatus.visible);
    expectIdentification(sys, device.loop);

    // Connecting again (as every step does) hangs up and dials afresh.
    sys.connection.ConnectLink();
    ASSERT_TRUE(device.serial.isOpen(2));
    expectIdentification(sys, device.loop);
}

TEST(DialupEndToEnd, ModemDialBusy) {
    auto args = kQuickModem;
    args.push_back("--busy");
    SimProcess cycler(args);
    ASSERT_FALSE(cycler.device().empty());
    DeviceSystem device(cycler.device());
    device.sys->settings.TAPI_CONNECTION_MODE = 3;
    // Queued before ConnectLink, which raises the message while it runs; allAnswered then shows
    // that it really came.
    device.dialogs.expect("BUSY - Try Later");
    device.sys->connection.ConnectLink();
    EXPECT_TRUE(device.dialogs.allAnswered());
    EXPECT_FALSE(device.serial.isOpen(2));
}

TEST(DialupEndToEnd, TelephonyDialAndAnswerThroughAListedModem) {
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "answer" : "dial");
        auto args = kQuickModem;
        if (answer) args.insert(args.end(), {"--call-after", "300"});
        SimProcess cycler(args);
        ASSERT_FALSE(cycler.device().empty());
        DeviceSystem device("");
        // The file lies in the device's own folder, so it can be written only after DeviceSystem
        // exists, yet it must name the pseudo-terminal before ConnectLink looks up "Office".
        writeFile(device.dir.file("nvx.ini"), "[Modems]\nOffice=" + cycler.device() + "\n");
        auto& sys = *device.sys;
        sys.settings.TAPI_SELECT = 1;
        sys.settings.TAPI_CONNECTION_MODE = answer ? 2 : 3;
        sys.settings.TAPI_MODEM = "Office";
        sys.connection.ConnectLink();
        // The message adds the first dialog shown, if there was one, because a failed connection
        // may explain itself there.
        ASSERT_EQ(sys.settings.Port, 91)
            << (device.dialogs.shown().empty() ? "" : device.dialogs.shown()[0].text);
        EXPECT_TRUE(sys.form1.Exchange.enabled);
        expectIdentification(sys, device.loop);
        sys.connection.Command11_Click();
        EXPECT_FALSE(device.serial.isOpen(91));
    }
}

TEST(DialupEndToEnd, UpgradesAHelionOverTheModemLink) {
    TempDir dir;
    const std::string stateFile = dir.file("cycler.state");
    // The line as a modem passes it: paced at 9600 bit/s, in pieces.
    auto args = kQuickModem;
    args.insert(args.end(),
                {"--state", stateFile, "--baud", "9600", "--chunk", "1-16", "--seed", "21"});
    SimProcess cycler(args);
    ASSERT_FALSE(cycler.device().empty());

    DeviceSystem device(cycler.device());
    // Drive C must map to the same folder that packageRoot is built from, or the program would
    // look for its images elsewhere than writePackages puts them.
    device.paths.setDriveRoot('C', dir.file("drive_c"));
    auto& sys = *device.sys;
    auto& dialogs = device.dialogs;
    sys.settings.TAPI_CONNECTION_MODE = 3;

    sim::PackageOptions packages;
    // One record keeps the images small: at 9600 bit/s, with ten bits to a byte, the line carries
    // only about 960 bytes a second.
    packages.records = 1;
    const std::string packageRoot = dir.file("drive_c/Program Files/Norvane/NVX");
    sim::writePackages(packageRoot, packages);
    std::filesystem::create_directories(dir.file("protocols"));
    sys.backup.setBaseFolder(dir.file("protocols"));
    sys.startScreen.chooseModel(true, false);

    sys.connection.Command1_Click();
    ASSERT_TRUE(device.serial.isOpen(2));
    dialogs.expectPrefix("Cycler information is : ");
    sys.cycler.CyclerStatus();
    ASSERT_FALSE(sys.link.IdentificationFields[2].empty());

    dialogs.expect("Finished saving protocols..");
    dialogs.expect("You are Ready to Upgrade Flash!!!");
    dialogs.expect("Do you want to Restore your Protocols?", ui::Answer::Yes);
    dialogs.expect("Programs have been restored!!");
    dialogs.expect("Upgrade has been completed..");
    const auto started = std::chrono::steady_clock::now();
    sys.sequencer.Command15_Click();
    ASSERT_TRUE(device.loop.runUntil([&] { return sys.link.SequenceStep >= 5; }, 120000))
        << "step " << sys.link.SequenceStep << ", image " << sys.link.ImageIndex;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    std::cout << "whole Helion upgrade over the modem link in real time: " << seconds.count()
              << " s\n";
    EXPECT_TRUE(dialogs.allAnswered());
    EXPECT_EQ(sys.link.PacketErrors, 0);

    // The condition is never true, so the loop runs for its whole time and handles what is still
    // pending before the simulator is stopped.
    device.loop.runUntil([] { return false; }, 500);
    // The simulator writes its state file as it ends, so it has to stop before the file is
    // compared with the images.
    cycler.stop();
    expectCyclerUpdated(stateFile, sim::Model::Helion, packageRoot + "/dload/nvupgrade/nv-helion");
}

}  // namespace
}  // namespace nvx::test
