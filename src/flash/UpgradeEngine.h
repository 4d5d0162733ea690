// The upgrade engine: every subsystem that talks to the cycler, built once
// over a Line. The subsystems reach each other through it; they reach the
// screens above only through Line::host.
#pragma once

#include "dialup/Dialup.h"
#include "flash/Flasher.h"
#include "flash/Sequencer.h"
#include "flash/StepProgress.h"
#include "link/CommandChannel.h"
#include "link/Connection.h"
#include "link/Cycler.h"
#include "link/Line.h"
#include "protocols/Backup.h"
#include "protocols/Restore.h"

namespace nvx::flash {

class UpgradeEngine : public link::Line {
public:
    explicit UpgradeEngine(const link::Line& line);
    UpgradeEngine(const UpgradeEngine&) = delete;
    UpgradeEngine& operator=(const UpgradeEngine&) = delete;

    link::ServiceTerminal& form1;
    // How far the step under way has come; the screens render it.
    StepProgress progress;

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
