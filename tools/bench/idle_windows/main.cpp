// The CPU nvx spends while idle with every window of the program shown: the
// program built as main() builds it (Qt event loop and dialogs, termios
// ports, profile files in a temporary settings folder), every screen model
// set to shown, then nothing done for a while.
//
//   idle_windows [--seconds N]
//
// Waits 2 s for the windows to settle, then reads the process's user and
// system time (all threads) over N seconds (default 30) of idle and prints
// it in milliseconds and as a share of one core. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/System.h"
#include "gui/GuiHost.h"
#include "gui/QtDialogs.h"
#include "gui/QtEventLoop.h"
#include "main/ProgramWindows.h"
#include "platform/AppConfig.h"
#include "platform/TermiosPort.h"
#include "platform/ThreadKermitLibrary.h"

namespace {

long long cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

void show(nvx::ui::ScreenState& s) {
    s.loaded = true;
    s.visible = true;
    s.touch();
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: idle_windows [--seconds N]\n");
            return 2;
        }
    }
    char folder[] = "/tmp/nvx-idle-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("NVX_CONFIG_DIR", folder, 1);
    setenv("XDG_DATA_HOME", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication app(argc, argv);
    using namespace nvx;
    platform::AppConfig config;
    platform::PathMap paths;
    config.applyDrives(paths);
    platform::ProfileFiles profile(
        [&config](const std::string& name) { return config.profilePath(name); });
    platform::TermiosPortBackend ports([&config](int port) { return config.deviceForPort(port); });
    gui::QtEventLoop loop;
    gui::QtDialogs dialogs;
    dialogs.loop = &loop;
    platform::SerialLibrary serial(ports, loop);
    platform::ThreadKermitLibrary kermit(serial, std::string(folder) + "/receive",
                                         std::string(folder) + "/log", &paths);
    platform::SystemProcessServices process;
    app::System sys(app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
    gui::GuiHost host(sys.svc.loop);
    program::createWindows(host, sys);

    int shown = 0;
    for (ui::ScreenState* s :
         {&sys.form1.screen, &sys.service.settingsWindow.screen, &sys.startScreen.model().screen,
          &sys.startScreen.about().screen, &sys.startScreen.readme().screen,
          &sys.search.model().screen, &sys.transfer.form7.screen, &sys.transfer.form8.screen,
          &sys.transfer.transferStat.screen, &sys.wizard.bivex2.screen, &sys.wizard.bivex1.screen,
          &static_cast<ui::ScreenState&>(sys.dialup.ConnectStatus),
          &static_cast<ui::ScreenState&>(sys.dialup.Form28)}) {
        show(*s);
        ++shown;
    }
    for (int i = 0; i < ui::kTransferItemCount; ++i) {
        show(sys.transferWindows.window(static_cast<ui::TransferItem>(i)).model.screen);
        ++shown;
    }
    host.syncAll();

    long long start = 0;
    QTimer::singleShot(2000, [&] { start = cpuMs(); });
    QTimer::singleShot(2000 + seconds * 1000, [&] {
        const long long used = cpuMs() - start;
        std::printf("idle with %d windows shown, %d s: %lld ms of CPU (%.2f %% of one core)\n",
                    shown, seconds, used, used * 100.0 / (seconds * 1000.0));
        QCoreApplication::exit(0);  // quit() would ask the windows to close first
    });
    const int rc = app.exec();
    std::string rm = std::string("rm -rf ") + folder;
    if (std::system(rm.c_str()) != 0) return 1;
    return rc;
}
