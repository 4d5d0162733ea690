#include "flash/UpgradeEngine.h"

namespace nvx::flash {

// A subsystem may be handed a peer built after it: it only keeps the
// reference, and no constructor calls a peer.
UpgradeEngine::UpgradeEngine(const link::Line& over)
    : line(over),
      dialup(line, connection),
      connection(line, dialup),
      channel(line, connection, [this] { flasher.CancelUpgrade(); }),
      cycler(line, connection, channel),
      flasher(line, progress, connection, channel, cycler, sequencer),
      sequencer(line, progress, connection, cycler, flasher, backup, restore),
      backup(line, progress, connection, channel),
      restore(line, progress, connection, backup) {}

}  // namespace nvx::flash
