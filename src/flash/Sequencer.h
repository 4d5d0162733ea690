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
#pragma once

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

private:
    void saveProtocols();
    void flash();
    void resetAndAsk();
    void restorePrograms();
    void complete();

    flash::UpgradeEngine& m_up;
};

}  // namespace nvx::flash
