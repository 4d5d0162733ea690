// The upgrade engine: every subsystem that talks to the cycler, built once
// over a Line it keeps. This is where they are put together: each is given
// the Line and the few peers it calls; they reach the screens above only
// through Line::host and the records they write for them.
#pragma once

#include "dialup/Dialup.h"
#include "flash/Flasher.h"
#include "flash/Sequencer.h"
#include "link/CommandChannel.h"
#include "link/Connection.h"
#include "link/Cycler.h"
#include "link/Line.h"
#include "link/StepProgress.h"
#include "protocols/Backup.h"
#include "protocols/Restore.h"

namespace nvx::flash {

class UpgradeEngine {
public:
    explicit UpgradeEngine(const link::Line& over);
    UpgradeEngine(const UpgradeEngine&) = delete;
    UpgradeEngine& operator=(const UpgradeEngine&) = delete;

    // The seams, records, timers and host the engine was built over.
    const link::Line line;

    // How far the step under way has come; the screens render it.
    link::StepProgress progress;

    // In the order they are built.
    dialup::Dialup dialup;
    link::Connection connection;
    link::CommandChannel channel;
    link::Cycler cycler;
    Flasher flasher;
    Sequencer sequencer;
    protocols::Backup backup;
    protocols::Restore restore;
};

}  // namespace nvx::flash
