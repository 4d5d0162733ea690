// Every window of the program, created once on the host. Each line adds
// one window; its model lives in the core.
#include "gui/BivexWindows.h"
#include "gui/DialupWindows.h"
#include "gui/Form1Window.h"
#include "gui/GuiHost.h"
#include "gui/KermitWindows.h"
#include "gui/MainWindow.h"
#include "gui/TransferWindows.h"
#include "gui/WinSeekWindow.h"

namespace nvx::gui {

void createAllWindows(GuiHost& host) {
    host.add(new Form1Window(host));
    host.add(new SettingsWindow(host));
    host.add(new MainWindow(host));
    host.add(new AboutWindow(host));
    host.add(new ReadmeWindow(host));
    host.add(new WinSeekWindow(host));
    host.add(new Form7Window(host));
    host.add(new Form8Window(host));
    host.add(new TransferStatWindow(host));
    host.add(new Bivex2Window(host));
    host.add(new Bivex1Window(host));
    host.add(new ConnectStatusWindow(host));
    host.add(new Form28Window(host));
    createTransferWindows(host);
}

}  // namespace nvx::gui
