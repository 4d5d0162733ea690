#include "flash/UpgradeEngine.h"

namespace nvx::flash {

UpgradeEngine::UpgradeEngine(const link::Line& line)
    : link::Line(line),
      form1(line.host.serviceScreen()),
      dialup(*this),
      connection(*this),
      channel(*this),
      cycler(*this),
      flasher(*this),
      sequencer(*this),
      backup(*this),
      restore(*this) {}

}  // namespace nvx::flash
