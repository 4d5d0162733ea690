// The nvx program: builds the production seams (Qt event loop and dialogs,
// termios ports, profile files, path mapping, process services), the
// System on them and every window, then loads the service screen, whose
// start-up shows the start screen.
#include <QApplication>
#include <QTimer>

#include "app/System.h"
#include "gui/BrowserLibrary.h"
#include "gui/GuiHost.h"
#include "gui/QtDialogs.h"
#include "gui/QtEventLoop.h"
#include "platform/AppConfig.h"
#include "platform/TermiosPort.h"
#include "platform/ThreadKermitLibrary.h"

int main(int argc, char** argv) {
    // The download center's browser, loaded later from its library, shares
    // the windows' graphics contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName("nvx");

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
    platform::ThreadKermitLibrary kermit(serial,
                                         platform::ThreadKermitLibrary::defaultReceiveFolder(),
                                         platform::ThreadKermitLibrary::defaultLogFolder(), &paths);
    kermit.setLightPrefixing(config.get("Kermit", "LightPrefixing") == "1");
    platform::PosixProcessServices process;

    app::System sys(app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
    gui::GuiHost host(sys);
    gui::createAllWindows(host);
    gui::BrowserLibrary browser(host, QCoreApplication::applicationDirPath());
    dialogs.beforeShow = [&host] {
        host.syncAll();
        host.pause();
    };
    dialogs.afterShow = [&host] { host.resume(); };
    sys.onEnd = [] { QTimer::singleShot(0, [] { QApplication::exit(0); }); };
    QApplication::setQuitOnLastWindowClosed(false);

    QTimer::singleShot(0, [&] {
        sys.lifecycle.Form1_Load();
        host.syncAll();
        // The start-up benchmark: quit as soon as the start screen is up.
        if (qEnvironmentVariableIsSet("NVX_QUIT_AFTER_START")) QApplication::exit(0);
    });
    return app.exec();
}
