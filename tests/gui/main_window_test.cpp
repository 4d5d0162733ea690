// The real start screen window on generated sample packages: it shows
// their versions, the port menu leaves comchk.txt, and Continue for a
// Helion runs the updater at the mapped path, which finds the hand-off file
// in place (the run is recorded, not started).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>
#include <filesystem>

#include "gui/Form1Window.h"
#include "gui/MainWindow.h"
#include "gui/WinSeekWindow.h"
#include "main/ProgramWindows.h"
#include "sim/Packages.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

TEST(MainWindow, ShowsPackageVersionsAndHandsAHelionUpdateToTheUpdater) {
    TestSystem t;
    const std::string nvxDir = t.host("C:\\Program Files\\Norvane\\NVX");
    sim::writePackages(nvxDir, sim::PackageOptions{});
    const std::string updater = nvxDir + "/NV Thermal Cycler Update Utility.exe";
    writeFile(updater, "");
    ::chmod(updater.c_str(), 0755);
    // What the updater finds while it runs.
    std::string seen;
    t.process.whileRunning = [&] { seen = readFile(nvxDir + "/comchk.txt"); };
    app::System sys(app::Services{t.loop, t.dialogs, t.serial, t.kermit, *t.profile, t.paths,
                                  t.process, *t.config});
    gui::GuiHost host(sys.svc.loop);
    gui::MainWindow window(host, program::windowsOf(sys).start);
    gui::WinSeekWindow seek(host, program::windowsOf(sys).search);
    host.add(&window);
    host.add(&seek);

    t.dialogs.expectPrefix("You have not selected a serial port.");
    sys.lifecycle.Form1_Load();
    host.syncAll();
    ASSERT_TRUE(window.isVisible());
    EXPECT_FALSE(seek.isVisible());
    EXPECT_EQ(window.windowTitle(), "NV Thermal Cycler Software Update Utility");
    auto text = [&](const char* name) { return window.findChild<QLineEdit*>(name)->text(); };
    EXPECT_EQ(text("textHelion"), "3.10");
    EXPECT_EQ(text("textQuorva"), "2.04");
    EXPECT_EQ(text("textBivex"), "1.05\\ 1.20");
    EXPECT_EQ(window.findChild<QLineEdit*>("textBivex")->font().pointSizeF(), 10.0);
    EXPECT_EQ(window.findChild<QLineEdit*>("textHelion")->toolTip(), "Helion available version");
    EXPECT_FALSE(window.findChild<QPushButton*>("Command2")->isVisible());

    // The search window, opened by hand after the start-up search, shows
    // the results view with the three version files.
    sys.search.show();
    host.syncAll();
    EXPECT_TRUE(seek.isVisible());
    EXPECT_EQ(seek.findChild<QLabel*>("lblCount")->text(), " 3");
    EXPECT_EQ(seek.findChild<QListWidget*>("lstFoundFiles")->count(), 3);
    EXPECT_EQ(seek.findChild<QPushButton*>("cmdSearch")->text(), "&Reset");
    if (const char* shot = std::getenv("NVX_SCREENSHOT_DIR")) {
        window.grab().save(QString(shot) + "/main.png");
        seek.grab().save(QString(shot) + "/winseek.png");
        seek.findChild<QPushButton*>("cmdSearch")->click();  // Reset: back to the criteria view
        seek.grab().save(QString(shot) + "/winseek-criteria.png");
    }
    seek.findChild<QPushButton*>("cmdExit")->click();
    EXPECT_FALSE(seek.isVisible());

    // A right click on the background pops up the Communications menu.
    auto* menu = window.findChild<QMenu*>("mnuCommunications");
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 300),
                            window.mapToGlobal(QPoint(20, 300)));
    QCoreApplication::sendEvent(window.centralWidget(), &click);
    EXPECT_TRUE(menu->isVisible());
    menu->hide();

    t.dialogs.expectPrefix("You have selected port:  3.");
    auto* com3 = window.findChild<QAction*>("mnuCom3");
    com3->trigger();
    EXPECT_TRUE(com3->isChecked());
    EXPECT_FALSE(window.findChild<QAction*>("mnuCom1")->isChecked());
    // The items name their devices, looked up again when the menu opens.
    ASSERT_TRUE(t.config->set("Ports", "COM4", "/dev/nvx-unplugged-adapter"));
    emit window.findChild<QMenu*>("mnuPrt")->aboutToShow();
    EXPECT_EQ(window.findChild<QAction*>("mnuCom4")->text(),
              "COM4  (absent: /dev/nvx-unplugged-adapter)");

    window.findChild<QRadioButton*>("optnHelion")->click();
    EXPECT_TRUE(sys.startScreen.helionChosen());
    t.dialogs.expect(
        "You have selected the AXR-605 (Helion) update.  Clicking OK will start the update "
        "process!");
    window.findChild<QPushButton*>("cmdContinue")->click();

    EXPECT_EQ(t.process.ran, std::vector<std::string>{updater});
    EXPECT_EQ(seen, "3,605\r\nAdvancedMode=0\r\n\r\n");
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(t.ports.isOpen(3));  // closed for the updater
}

// The Ports page: each port's list shows its mapping (an absent device
// marked), and a device typed or chosen for a port is kept in nvx.ini.
TEST(SettingsWindow, PortsPageShowsAndStoresTheMapping) {
    TestSystem t;
    ASSERT_TRUE(t.config->set("Ports", "COM2", "/dev/nvx-unplugged-adapter"));
    gui::GuiHost host(t.sys->svc.loop);
    gui::SettingsWindow window(host, program::windowsOf(*t.sys).settings);
    window.listPorts();
    auto* com2 = window.findChild<QComboBox*>("portDevice2");
    ASSERT_NE(com2, nullptr);
    EXPECT_EQ(com2->currentText(),
              "/dev/nvx-unplugged-adapter  (absent: /dev/nvx-unplugged-adapter)");
    auto* com5 = window.findChild<QComboBox*>("portDevice5");
    com5->setEditText("/dev/serial/by-id/usb-Maker_Model_SN1-if00-port0");
    // A terminal server's address typed in: kept, and shown by its server.
    window.findChild<QComboBox*>("portDevice6")->setEditText("rfc2217://lab-host:2000");
    window.savePorts();
    platform::AppConfig reread(t.configDir());
    EXPECT_EQ(reread.deviceForPort(5), "/dev/serial/by-id/usb-Maker_Model_SN1-if00-port0");
    EXPECT_EQ(reread.deviceForPort(6), "rfc2217://lab-host:2000");
    window.listPorts();
    EXPECT_EQ(window.findChild<QComboBox*>("portDevice6")->currentText(),
              "rfc2217://lab-host:2000  (terminal server lab-host:2000 (RFC 2217))");
    EXPECT_EQ(reread.deviceForPort(2), "/dev/nvx-unplugged-adapter");
    EXPECT_EQ(reread.get("Ports", "COM1"), "");  // untouched ports stay unmapped
}

// A port set by an environment variable wins over the settings: the Ports
// page and the port menu say so, and the page still shows and stores what
// the settings say.
TEST(SettingsWindow, AnEnvironmentOverrideIsShownOnThePortsPageAndInThePortMenu) {
    TestSystem t;
    ASSERT_TRUE(t.config->set("Ports", "COM2", "/dev/nvx-configured"));
    ::setenv("NVX_COM2", "/dev/nvx-from-env", 1);
    gui::GuiHost host(t.sys->svc.loop);
    gui::SettingsWindow settings(host, program::windowsOf(*t.sys).settings);
    settings.listPorts();
    auto* note = settings.findChild<QLabel*>("portOverride2");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isHidden());
    EXPECT_TRUE(note->text().startsWith("Set by NVX_COM2=/dev/nvx-from-env for this run"));
    EXPECT_TRUE(settings.findChild<QLabel*>("portOverride1")->isHidden());
    EXPECT_TRUE(settings.findChild<QComboBox*>("portDevice2")
                    ->currentText()
                    .startsWith("/dev/nvx-configured"));

    gui::MainWindow window(host, program::windowsOf(*t.sys).start);
    const QString com2 = window.findChild<QAction*>("mnuCom2")->text();
    EXPECT_TRUE(com2.endsWith("  - set by NVX_COM2, not by Settings")) << com2.toStdString();
    EXPECT_FALSE(window.findChild<QAction*>("mnuCom1")->text().contains("set by"));
    ::unsetenv("NVX_COM2");
}

// A cycler that "Find my cycler" found becomes the device of the port nvx
// uses, and OK keeps it.
TEST(SettingsWindow, AFoundCyclerFillsThePortInUse) {
    TestSystem t;
    t.sys->settings.Port = 3;
    gui::GuiHost host(t.sys->svc.loop);
    gui::SettingsWindow window(host, program::windowsOf(*t.sys).settings);
    window.listPorts();
    ASSERT_NE(window.findChild<QPushButton*>("cmdFindCycler"), nullptr);
    link::ScanResult found;
    found.device = "/dev/nvx-found-cycler";
    found.status = link::ScanResult::Status::Cycler;
    found.model = "Helion (AXR-605)";
    found.serial = "H20077";
    found.firmware = "3.05";
    window.useFoundCycler(found);
    EXPECT_TRUE(window.findChild<QComboBox*>("portDevice3")
                    ->currentText()
                    .startsWith("/dev/nvx-found-cycler  ("));
    EXPECT_TRUE(window.findChild<QLabel*>("lblFoundCycler")
                    ->text()
                    .startsWith("COM3 now reaches /dev/nvx-found-cycler: Helion (AXR-605)"));
    window.savePorts();
    EXPECT_EQ(platform::AppConfig(t.configDir()).deviceForPort(3), "/dev/nvx-found-cycler");
}

// While the Ports page is open, a device plugged in or pulled out shows in
// the lists without reopening it, and what the user has chosen or typed
// for a port so far stays.
TEST(SettingsWindow, PortsPageSeesADeviceComeAndGo) {
    namespace fs = std::filesystem;
    TestSystem t;
    const std::string sys = t.dir.file("sys"), dev = t.dir.file("dev"), acm = dev + "/ttyACM0";
    fs::create_directories(dev);
    gui::GuiHost host(t.sys->svc.loop);
    gui::SettingsWindow window(host, program::windowsOf(*t.sys).settings);
    window.setDeviceRoots({sys, dev});
    window.listPorts();
    auto* com1 = window.findChild<QComboBox*>("portDevice1");
    auto* com2 = window.findChild<QComboBox*>("portDevice2");
    auto* com3 = window.findChild<QComboBox*>("portDevice3");
    ASSERT_TRUE(com1 && com2 && com3);
    EXPECT_LT(com1->findData(QString::fromStdString(acm)), 0);
    com3->setEditText("/dev/typed-by-hand");
    EXPECT_FALSE(window.rescanPorts());

    const std::string node = sys + "/devices/usb1/1-2/tty-ttyACM0";  // plugged in
    fs::create_directories(node);
    writeFile(sys + "/devices/usb1/1-2/product", "Pico\n");
    fs::create_directories(sys + "/class/tty/ttyACM0");
    fs::create_directory_symlink(node, sys + "/class/tty/ttyACM0/device");
    writeFile(acm, "");
    EXPECT_TRUE(window.rescanPorts());
    EXPECT_GE(com1->findData(QString::fromStdString(acm)), 0);
    EXPECT_EQ(com3->currentText().toStdString(),
              "/dev/typed-by-hand  (absent: /dev/typed-by-hand)");
    com2->setCurrentIndex(com2->findData(QString::fromStdString(acm)));

    fs::remove_all(sys + "/class/tty/ttyACM0");  // pulled out
    fs::remove(acm);
    EXPECT_TRUE(window.rescanPorts());
    EXPECT_LT(com1->findData(QString::fromStdString(acm)), 0);
    EXPECT_EQ(com2->currentText().toStdString(), acm + "  (absent: " + acm + ")");
    window.savePorts();
    platform::AppConfig reread(t.configDir());
    EXPECT_EQ(reread.deviceForPort(2), acm);
    EXPECT_EQ(reread.deviceForPort(3), "/dev/typed-by-hand");
}

// The line on the Ports page: the widgets show the settings, a line the
// serial layer cannot set is refused, and OK stores a good one.
TEST(SettingsWindow, LineIsShownRefusedOrStoredThroughTheWidgets) {
    TestSystem t;
    t.sys->settings.Speed = 19200;
    t.sys->settings.Parity = 3;
    gui::GuiHost host(t.sys->svc.loop);
    gui::SettingsWindow window(host, program::windowsOf(*t.sys).settings);
    t.sys->service.settings_Click();
    window.sync();
    auto box = [&](const char* name) {
        auto* b = window.findChild<QComboBox*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    };
    EXPECT_EQ(box("cboSpeed")->currentText(), "19200");
    EXPECT_EQ(box("cboParity")->currentText(), "even");
    EXPECT_EQ(box("cboDataBits")->currentText(), "8");
    EXPECT_EQ(box("cboFlowControl")->currentText(), "none");
    QPushButton* ok = nullptr;
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->text() == "OK") ok = b;
    ASSERT_NE(ok, nullptr);

    box("cboSpeed")->setEditText("115200");
    box("cboStopBits")->setCurrentText("1.5");
    t.dialogs.expect("One and a half stop bits go with 5 data bits only.");
    ok->click();
    EXPECT_TRUE(t.sys->service.settingsWindow.screen.visible);
    EXPECT_EQ(t.sys->settings.Speed, 19200);

    box("cboDataBits")->setCurrentText("5");
    box("cboFlowControl")->setCurrentText("hardware (RTS/CTS)");
    ok->click();
    EXPECT_FALSE(t.sys->service.settingsWindow.screen.visible);
    EXPECT_EQ(t.sys->settings.Speed, 115200);
    EXPECT_EQ(t.sys->settings.DataBits, 5);
    EXPECT_EQ(t.sys->settings.StopBits, 3);
    EXPECT_EQ(t.sys->settings.FlowControl, 0);
    EXPECT_EQ(t.sys->settings.Parity, 3);
}

}  // namespace
}  // namespace nvx::test
