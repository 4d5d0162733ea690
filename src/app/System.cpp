#include "app/System.h"

namespace nvx::app {

System::System(Services services)
    : svc(services),
      timers(services.loop),
      lifecycle(*this),
      dialup(*this),
      connection(*this),
      channel(*this),
      cycler(*this),
      flasher(*this),
      sequencer(*this),
      backup(*this),
      restore(*this),
      search(*this),
      inventory(*this),
      startScreen(*this),
      portMenu(*this),
      transfer(*this),
      wizard(*this),
      service(*this) {}

void System::endProgram() {
    if (ended) return;
    ended = true;
    for (platform::Timer* t : svc.loop.timers()) t->stop();
    if (onEnd) onEnd();
}

}  // namespace nvx::app
