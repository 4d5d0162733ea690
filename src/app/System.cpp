/*
 * Builds the subsystems over one set of services and shared records, and routes the calls they
 * make on each other's screens. Subsystems get references to the records, so a change made by one
 * is seen by the others, and they receive the System itself as their way to show, hide or end
 * things.
 */
#include "app/System.h"

namespace nvx::app {

// Members are built in the order System.h declares them, whatever the order here. lifecycle is
// handed engine, search and transfer before they exist, so its constructor may store the
// references but not use them. connection is itself a reference into engine and must be bound
// before startScreen, portMenu and wizard take it.
System::System(Services services)
    : link::DialogHost(services.dialogs),
      svc(services),
      timers(services.loop),
      lifecycle(
          {services.dialogs, services.profile, services.config, services.paths, services.serial},
          {settings, link, timers, form1, found}, {engine, search, transfer, *this}),
      engine(link::Line{
          {services.loop, services.serial, services.kermit, services.profile, services.paths},
          settings,
          link,
          protocol_lists,
          transfer_flags.TransferState,
          timers,
          *this}),
      search(svc.loop, svc.dialogs, svc.paths, found, form1, *this),
      inventory(svc.loop, svc.dialogs, svc.paths, start_model, transfer_flags, found),
      startScreen({svc.loop, svc.dialogs, svc.paths, svc.process, svc.config},
                  {start_model, found, link, settings, transfer_flags, form1},
                  {inventory, search, portMenu, transfer, wizard, connection, download}, *this),
      portMenu(svc.paths, svc.dialogs, start_model, settings, form1, connection),
      transfer({services.loop, services.dialogs, services.serial, services.kermit, services.paths},
               {settings, transfer_flags, found, form1, timers}, *this),
      wizard({services.loop, services.dialogs, services.paths}, {transfer_flags, found, timers},
             connection, transfer, *this),
      service({form1, settings, found, timers, services.dialogs, services.paths, transferWindows}) {
}

void System::endProgram() {
    if (ended) return;
    // Set before onEnd runs, so a nested call returns at once and hasEnded() already tells polling
    // loops such as KermitTransfer::runPoll to stop.
    ended = true;
    for (platform::Timer* t : svc.loop.timers()) t->stop();
    if (onEnd) onEnd();
}

// The first match in this order wins; no choice gives nullopt, which callers must handle.
std::optional<link::Model> System::modelChosen() const {
    if (startScreen.helionChosen()) return link::Model::Helion;
    if (startScreen.quorvaChosen()) return link::Model::Quorva;
    if (startScreen.model().optnBivex.checked) return link::Model::Bivex;
    return std::nullopt;
}
void System::showStartScreen() { startScreen.show(); }
void System::hideServiceScreen() { service.hide(); }
bool System::startScreenVisible() const { return startScreen.model().screen.visible; }
void System::showServiceScreen() { service.show(); }
void System::shutDown() { lifecycle.ShutDown(); }
bool System::zmodemReceiveStarted() { return transferWindows.zmodemAutoReceive(); }

}  // namespace nvx::app
