// The upgrade sequencer (see Sequencer.h).
#include "flash/Sequencer.h"

#include "flash/UpgradeEngine.h"
#include "platform/Text.h"

namespace nvx::flash {

namespace {
const char* const kReady = "You are Ready to Upgrade Flash!!!";
const char* const kRestoreQuestion = "Do you want to Restore your Protocols?";
const char* const kRestoreTitle = "Protocol Restoration..";
const char* const kCompleted = "Upgrade has been completed..";
const char* const kNotCompleted = "The upgrade has NOT been completed: ";
// The images went out and the cycler was reset before the restore: what
// failed is only the restore.
const char* const kRestoreAfterFlash =
    "restoring the protocols (the new firmware has been written and the cycler reset)";
}  // namespace

Sequencer::Sequencer(flash::UpgradeEngine& up) : m_up(up) {
    m_up.timers.Timer4.setOnTick([this] { Timer4_Tick(); });
}

void Sequencer::StartSequencer() {
    m_up.link.SequenceStep = 0;
    m_up.link.Busy = false;
    m_up.timers.Timer4.start();
}

void Sequencer::Timer4_Tick() {
    if (!m_up.link.Busy) SequencerStep();
}

void Sequencer::Command13_Click() {
    m_up.connection.ConnectLink();
    m_up.flasher.setRunBySequencer(false);
    m_up.flasher.InitSend();
}

void Sequencer::SequencerStep() {
    auto& link = m_up.link;
    if (link.Streaming || link.Busy) return;
    switch (link.SequenceStep) {
        case 0:
            saveProtocols();
            break;
        case 1:
            flash();
            break;
        case 2:
            resetAndAsk();
            break;
        case 3:
            restorePrograms();
            break;
        case 4:
            complete();
            break;
        default:
            break;  // finished
    }
}

void Sequencer::saveProtocols() {
    auto& link = m_up.link;
    link.Busy = true;
    const int64_t now = m_up.svc.loop.nowMs();
    m_up.progress.begin(now, "Saving the protocols", "", 0);
    m_up.progress.wait(now, "Pause before the first question", 2000);
    m_up.svc.loop.sleep(2000);
    m_up.connection.ConnectLink();
    m_up.backup.SavePrograms();
    if (link.ProtocolsSaved) {
        link.SequenceStep = 1;
        link.Busy = false;
        m_up.timers.Timer4.start();
        return;
    }
    // Without a backup the flash must not be erased; the user starts again.
    // The save has said why it failed.
    m_up.timers.Timer4.stop();
    m_up.flasher.CancelUpgrade();
    runStopped("saving the protocols (the cycler has not been erased)");
}

void Sequencer::flash() {
    auto& link = m_up.link;
    const int limit = endStepIndex(m_up.flasher.chosenModel());
    // An image sequence is under way.
    if (link.ImageIndex > 0 && link.ImageIndex < limit) return;
    link.Busy = true;
    m_up.svc.dialogs.message(kReady, platform::Buttons::OK, platform::Icon::Information);
    m_up.flasher.setRunBySequencer(true);
    m_up.flasher.InitSend();
}

void Sequencer::resetAndAsk() {
    auto& link = m_up.link;
    // The images are written.
    m_up.progress.endRun();
    m_up.progress.clear();
    m_up.cycler.ResetCycler();
    link.Busy = true;
    const platform::Answer answer = m_up.svc.dialogs.message(
        kRestoreQuestion, platform::Buttons::YesNo, platform::Icon::Information, kRestoreTitle);
    if (answer == platform::Answer::Yes) {
        if (!m_up.restore.Command2_Click()) return runStopped(kRestoreAfterFlash);
        ++link.SequenceStep;
        link.Busy = false;
        return;
    }
    complete();
}

void Sequencer::restorePrograms() {
    auto& link = m_up.link;
    link.Busy = true;
    if (!m_up.restore.RestorePrograms()) return runStopped(kRestoreAfterFlash);
    ++link.SequenceStep;
    link.Busy = false;
}

void Sequencer::runStopped(const std::string& step) {
    auto& link = m_up.link;
    m_up.progress.endRun();
    m_up.progress.clear();
    m_up.timers.Timer4.stop();
    link.Busy = false;
    std::string text = kNotCompleted + step + " failed.";
    if (m_up.protocol_lists.Complete)
        text += "\r\n\r\nThe cycler's protocols are saved in " +
                platform::utf8ToCp1252(m_up.backup.baseFolder().string()) + ".";
    m_up.svc.dialogs.message(text, platform::Buttons::OK, platform::Icon::Critical);
}

void Sequencer::complete() {
    auto& link = m_up.link;
    m_up.progress.endRun();
    m_up.progress.clear();
    link.Busy = true;
    ++link.SequenceStep;
    m_up.timers.Timer4.stop();
    m_up.svc.dialogs.message(kCompleted, platform::Buttons::OK, platform::Icon::Information);
    link.Busy = false;
    m_up.host.hideServiceScreen();
    m_up.host.showStartScreen();
}

}  // namespace nvx::flash
