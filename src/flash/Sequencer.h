// The upgrade sequencer: one whole in-program upgrade, unattended.
//
// A step counter (SequenceStep) advanced by Timer4 every second whenever no
// step is busy and no stream runs:
//   0 save the cycler's protocols (the upgrade goes on only if they were),
//   1 flash: the flash initialisation and every image (the dispatcher moves
//     the counter on when it has sent the last image),
//   2 reset the cycler and ask whether to restore the protocols,
//   3 restore the programs (when step 2 did not),
//   4 completion, back to the start screen.
// A step that fails stops the whole run; it is not tried again every second.
// "Upgrade has been completed.." is said only when every step succeeded; a
// run that stops says which step failed and, when the protocols were saved,
// where they are.
#pragma once

#include <string>

#include "flash/Flasher.h"
#include "link/Connection.h"
#include "link/Cycler.h"
#include "link/Line.h"
#include "link/StepProgress.h"
#include "protocols/Backup.h"
#include "protocols/Restore.h"

namespace nvx::flash {

class Sequencer {
public:
    Sequencer(const link::Line& line, link::StepProgress& progress, link::Connection& connection,
              link::Cycler& cycler, Flasher& flasher, protocols::Backup& backup,
              protocols::Restore& restore);

    void StartSequencer();
    void SequencerStep();
    void Timer4_Tick();

    // The service screen's hidden step buttons.
    void Command15_Click() { StartSequencer(); }  // "Start Demo Full"
    void Command5_Click() { SequencerStep(); }    // "DemoFull Upg"
    void Command13_Click();                       // "PageStatus"

    // The run has stopped in `step` (a cause has been shown already):
    // stops the sequencer and tells the user where that leaves them.
    void runStopped(const std::string& step);

private:
    void saveProtocols();
    void flash();
    void resetAndAsk();
    void restorePrograms();
    void complete();

    link::Line m_line;
    link::StepProgress& m_progress;
    link::Connection& m_connection;
    link::Cycler& m_cycler;
    Flasher& m_flasher;
    protocols::Backup& m_backup;
    protocols::Restore& m_restore;
};

}  // namespace nvx::flash
