#include "app/System.h"

namespace nvx::app {

System::System(Services services)
    : svc(services),
      timers(services.loop),
      lifecycle(
          {services.dialogs, services.profile, services.config, services.paths, services.serial},
          {settings, link, timers, form1, found}, {engine, search, transfer, *this}),
      engine(link::Line{{services.loop, services.dialogs, services.serial, services.kermit,
                         services.profile, services.paths},
                        settings,
                        link,
                        protocol_lists,
                        transfer_flags.TransferState,
                        timers,
                        *this}),
      search(*this),
      inventory(*this),
      startScreen(*this),
      portMenu(*this),
      transfer(*this),
      wizard(*this),
      service({form1, settings, found, timers, services.dialogs, services.paths, transferWindows}) {
}

void System::endProgram() {
    if (ended) return;
    ended = true;
    for (platform::Timer* t : svc.loop.timers()) t->stop();
    if (onEnd) onEnd();
}

bool System::helionChosen() const { return startScreen.helionChosen(); }
bool System::quorvaChosen() const { return startScreen.quorvaChosen(); }
void System::showStartScreen() { startScreen.show(); }
void System::hideServiceScreen() { service.hide(); }
bool System::startScreenVisible() const { return startScreen.model().screen.visible; }
void System::showServiceScreen() { service.show(); }
void System::shutDown() { lifecycle.ShutDown(); }
bool System::zmodemReceiveStarted() { return transferWindows.zmodemAutoReceive(); }

}  // namespace nvx::app
