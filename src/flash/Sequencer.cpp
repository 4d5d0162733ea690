// The upgrade sequencer (see Sequencer.h).
#include "flash/Sequencer.h"

#include "app/System.h"

namespace nvx::flash {

namespace {
const char* const kNoProtocols = "There are NO protocols to restore, save protocols first!";
const char* const kReady = "You are Ready to Upgrade Flash!!!";
const char* const kRestoreQuestion = "Do you want to Restore your Protocols?";
const char* const kRestoreTitle = "Protocol Restoration..";
const char* const kCompleted = "Upgrade has been completed..";
}  // namespace

Sequencer::Sequencer(app::System& sys) : m_sys(sys) {
    m_sys.timers.Timer4.setOnTick([this] { Timer4_Tick(); });
}

void Sequencer::StartSequencer() {
    m_sys.link.SequenceStep = 0;
    m_sys.link.Busy = false;
    m_sys.timers.Timer4.start();
}

void Sequencer::Timer4_Tick() {
    if (!m_sys.link.Busy) SequencerStep();
}

void Sequencer::Command13_Click() {
    m_sys.connection.ConnectLink();
    m_sys.flasher.setRunBySequencer(false);
    m_sys.flasher.InitSend();
}

void Sequencer::SequencerStep() {
    auto& link = m_sys.link;
    if (link.Streaming || link.Busy) return;
    switch (link.SequenceStep) {
        case 0: saveProtocols(); break;
        case 1: flash(); break;
        case 2: resetAndAsk(); break;
        case 3: restorePrograms(); break;
        case 4: complete(); break;
        default: break;  // finished
    }
}

void Sequencer::saveProtocols() {
    auto& link = m_sys.link;
    link.Busy = true;
    m_sys.svc.loop.sleep(2000);
    m_sys.connection.ConnectLink();
    m_sys.backup.SavePrograms();
    if (link.ProtocolsSaved) {
        link.SequenceStep = 1;
        link.Busy = false;
        m_sys.timers.Timer4.start();
        return;
    }
    m_sys.svc.dialogs.message(kNoProtocols, ui::Buttons::OK, ui::Icon::Critical);
    // Without a backup the flash must not be erased; the user starts again.
    m_sys.flasher.CancelUpgrade();
}

void Sequencer::flash() {
    auto& link = m_sys.link;
    const int limit = endStepIndex(m_sys.flasher.chosenModel());
    // An image sequence is under way.
    if (link.ImageIndex > 0 && link.ImageIndex < limit) return;
    link.Busy = true;
    m_sys.svc.dialogs.message(kReady, ui::Buttons::OK, ui::Icon::Information);
    m_sys.flasher.setRunBySequencer(true);
    m_sys.flasher.InitSend();
}

void Sequencer::resetAndAsk() {
    auto& link = m_sys.link;
    m_sys.cycler.ResetCycler();
    link.Busy = true;
    const ui::Answer answer =
        m_sys.svc.dialogs.message(kRestoreQuestion, ui::Buttons::YesNo, ui::Icon::Information, kRestoreTitle);
    if (answer == ui::Answer::Yes) {
        m_sys.restore.Command2_Click();
        ++link.SequenceStep;
        link.Busy = false;
        return;
    }
    complete();
}

void Sequencer::restorePrograms() {
    auto& link = m_sys.link;
    link.Busy = true;
    m_sys.restore.RestorePrograms();
    ++link.SequenceStep;
    link.Busy = false;
}

void Sequencer::complete() {
    auto& link = m_sys.link;
    link.Busy = true;
    ++link.SequenceStep;
    m_sys.timers.Timer4.stop();
    m_sys.svc.dialogs.message(kCompleted, ui::Buttons::OK, ui::Icon::Information);
    link.Busy = false;
    m_sys.service.hide();
    m_sys.startScreen.show();
}

}  // namespace nvx::flash
