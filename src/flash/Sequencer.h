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

namespace nvx::flash {

class UpgradeEngine;

class Sequencer {
public:
    explicit Sequencer(flash::UpgradeEngine& up);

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

    flash::UpgradeEngine& m_up;
};

}  // namespace nvx::flash
