// The nvx program: builds the production seams (Qt event loop and dialogs,
// serial ports, profile files, path mapping, process services), the
// System on them and every window, then loads the service screen, whose
// start-up shows the start screen.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/ProgramFolder.h"
#include "app/System.h"
#include "gui/BrowserLibrary.h"
#include "gui/DeferredIcons.h"
#include "gui/GuiHost.h"
#include "gui/QtDialogs.h"
#include "gui/QtEventLoop.h"
#include "gui/SingleInstance.h"
#include "gui/StartupProbe.h"
#include "main/ProgramWindows.h"
#include "platform/AppConfig.h"
#include "platform/HostPath.h"
#include "platform/SystemPorts.h"
#include "platform/Text.h"
#include "platform/ThreadKermitLibrary.h"
#include "platform/Version.h"

namespace {

const char* kHelp =
    "usage: nvx [--help] [--version] [Qt options such as -platform offscreen]\n"
    "Updates the firmware of Helion, Bivex and Quorva thermal cyclers over a serial link.\n"
    "Settings: CCOMM.INI and nvx.ini in $XDG_CONFIG_HOME/nvx (or $NVX_CONFIG_DIR).\n"
    "A second start on the same settings brings the running window to the front.\n";

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

// An installed nvx sets up its program folder on drive C from the files
// installed with it (the help text, the updater), so a start from the
// desktop's menu needs no nvx-install first; what it cannot set up is said
// once, with what to run.
void setUpProgramFolder(const nvx::platform::AppConfig& config, const nvx::platform::PathMap& paths,
                        nvx::gui::QtDialogs& dialogs) {
    namespace fs = std::filesystem;
    const fs::path here =
        nvx::platform::fsPath(QCoreApplication::applicationDirPath().toStdString());
    const auto report = nvx::app::setUpProgramFolder(
        paths, nvx::app::findInstalledFiles(here, {here / ".." / "data"}),
        config.profilePath("modems.ini"));
    if (report.ok()) return;
    std::string text = "nvx could not set up its program folder " +
                       nvx::platform::utf8Path(report.programFolder) + ":";
    for (const std::string& problem : report.problems) {
        std::fprintf(stderr, "nvx: %s\n", problem.c_str());
        text += "\r\n\r\n" + problem;
    }
    dialogs.message(nvx::platform::utf8ToCp1252(text), nvx::platform::Buttons::OK,
                    nvx::platform::Icon::Exclamation);
}

// The browser library lies beside the program in a build folder and in the
// private library folder once installed.
QString browserFolder() {
    const QString here = QCoreApplication::applicationDirPath();
#ifdef NVX_INSTALL_LIBDIR
    if (!QFileInfo::exists(here + "/" + nvx::gui::BrowserLibrary::kFileName))
        return here + "/../" NVX_INSTALL_LIBDIR "/nvx";
#endif
    return here;
}

}  // namespace

int main(int argc, char** argv) {
    if (nvx::platform::printedVersion(argc, argv, "nvx")) return 0;
    if (wantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("nvx");
    QApplication::setApplicationVersion(nvx::platform::kVersion);
    nvx::gui::StartupProbe::installIfAsked();
    nvx::gui::deferOverflowIcons();

    using namespace nvx;
    platform::AppConfig config;
    gui::SingleInstance instance(QString::fromStdString(config.configDir()));
    if (instance.handedToRunning()) {
        std::fputs("nvx: already running; its window was brought to the front\n", stderr);
        return 0;
    }
    instance.onRaise = [] {
        std::fputs("nvx: a second start brought this window to the front\n", stderr);
        gui::raiseVisibleWindows();
    };
    platform::PathMap paths;
    config.applyDrives(paths);
    platform::ProfileFiles profile(
        [&config](const std::string& name) { return config.profilePath(name); });
    const auto ports =
        platform::makeSystemPortBackend([&config](int port) { return config.deviceForPort(port); });
    gui::QtEventLoop loop;
    gui::QtDialogs dialogs;
    dialogs.loop = &loop;
    platform::SerialLibrary serial(*ports, loop);
    platform::ThreadKermitLibrary kermit(serial,
                                         platform::ThreadKermitLibrary::defaultReceiveFolder(),
                                         platform::ThreadKermitLibrary::defaultLogFolder(), &paths);
    kermit.setLightPrefixing(config.get("Kermit", "LightPrefixing") == "1");
    platform::SystemProcessServices process;

    app::System sys(app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
    gui::GuiHost host(sys.svc.loop);
    program::createWindows(host, sys);
    gui::BrowserLibrary browser(host, sys.download, browserFolder());
    dialogs.beforeShow = [&host] {
        host.syncAll();
        host.pause();
    };
    dialogs.afterShow = [&host] { host.resume(); };
    sys.onEnd = [] { QTimer::singleShot(0, [] { QApplication::exit(0); }); };
    QApplication::setQuitOnLastWindowClosed(false);

    QTimer::singleShot(0, [&] {
        setUpProgramFolder(config, paths, dialogs);
        sys.lifecycle.Form1_Load();
        host.syncAll();
    });
    return app.exec();
}
