// The upgrade sequencer (see Sequencer.h).
#include "flash/Sequencer.h"

#include "platform/HostPath.h"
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

Sequencer::Sequencer(const link::Line& line, link::StepProgress& progress,
                     link::Connection& connection, link::Cycler& cycler, Flasher& flasher,
                     protocols::Backup& backup, protocols::Restore& restore)
    : m_line(line),
      m_progress(progress),
      m_connection(connection),
      m_cycler(cycler),
      m_flasher(flasher),
      m_backup(backup),
      m_restore(restore) {
    // The handler holds a plain pointer to this object, so the sequencer must not be destroyed or
    // moved while Timer4 can still tick.
    m_line.timers.Timer4.setOnTick([this] { Timer4_Tick(); });
}

// Runs no step itself: it rewinds to step 0, and the Timer4 ticks carry the run on from there.
void Sequencer::StartSequencer() {
    m_line.link.SequenceStep = 0;
    m_line.link.Busy = false;
    m_line.timers.Timer4.start();
}

void Sequencer::Timer4_Tick() {
    if (!m_line.link.Busy) SequencerStep();
}

void Sequencer::Command13_Click() {
    m_connection.ConnectLink();
    // With the flag off, the image sequence's end step resets the cycler and returns to the start
    // screen itself.
    m_flasher.setRunBySequencer(false);
    m_flasher.InitSend();
}

void Sequencer::SequencerStep() {
    auto& link = m_line.link;
    // Flasher::dispatch moves to step 2 and clears Busy once the last image's stream has started,
    // so Streaming alone holds back the reset while records are still going out.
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
    auto& link = m_line.link;
    // Set before the pause and the save, so a Timer4 tick arriving meanwhile cannot start this
    // step again.
    link.Busy = true;
    const int64_t now = m_line.svc.loop.nowMs();
    m_progress.begin(now, "Saving the protocols", "", 0);
    m_progress.wait(now, "Pause before the first question", 2000);
    m_line.svc.loop.sleep(2000);
    m_connection.ConnectLink();
    m_backup.SavePrograms();
    if (link.ProtocolsSaved) {
        link.SequenceStep = 1;
        link.Busy = false;
        m_line.timers.Timer4.start();
        return;
    }
    // Without a backup the flash must not be erased; the user starts again.
    // The save has said why it failed.
    m_line.timers.Timer4.stop();
    // Timer4 must be stopped before this call: CancelUpgrade takes a running Timer4 for a
    // sequenced run and would report that writing the firmware failed, ahead of the report below.
    m_flasher.CancelUpgrade();
    runStopped("saving the protocols (the cycler has not been erased)");
}

void Sequencer::flash() {
    auto& link = m_line.link;
    // With nine images the limit is 10, so an ImageIndex of 1 to 9 means a run is under way and 0
    // that none is.
    const int limit = endStepIndex(m_flasher.chosenModel());
    // An image sequence is under way.
    if (link.ImageIndex > 0 && link.ImageIndex < limit) return;
    link.Busy = true;
    m_line.host.report(
        {link::Event::ReadyToFlash, kReady, platform::Buttons::OK, platform::Icon::Information});
    // Set before InitSend, which may cancel at once when an image is unreadable; the flag also
    // makes CancelUpgrade report through runStopped.
    m_flasher.setRunBySequencer(true);
    // Busy stays set on return; the dispatcher clears it with the last image, or CancelUpgrade
    // does on a failure.
    m_flasher.InitSend();
}

void Sequencer::resetAndAsk() {
    auto& link = m_line.link;
    // The images are written.
    m_progress.endRun();
    m_progress.clear();
    m_cycler.ResetCycler();
    link.Busy = true;
    const platform::Answer answer =
        m_line.host.ask({link::Event::RestoreAfterFlash, kRestoreQuestion, platform::Buttons::YesNo,
                         platform::Icon::Information, kRestoreTitle});
    if (answer == platform::Answer::Yes) {
        // runStopped clears Busy and stops Timer4, so leaving early here does not block a later
        // run.
        if (!m_restore.Command2_Click()) return runStopped(kRestoreAfterFlash);
        ++link.SequenceStep;
        link.Busy = false;
        return;
    }
    complete();
}

void Sequencer::restorePrograms() {
    auto& link = m_line.link;
    link.Busy = true;
    if (!m_restore.RestorePrograms()) return runStopped(kRestoreAfterFlash);
    ++link.SequenceStep;
    link.Busy = false;
}

// `step` is a phrase that fits before " failed.", as in "The upgrade has NOT been completed:
// writing the new firmware failed."
void Sequencer::runStopped(const std::string& step) {
    auto& link = m_line.link;
    m_progress.endRun();
    m_progress.clear();
    m_line.timers.Timer4.stop();
    link.Busy = false;
    std::string text = kNotCompleted + step + " failed.";
    if (m_line.protocol_lists.Complete)
        text += "\r\n\r\nThe cycler's protocols are saved in " +
                platform::utf8ToCp1252(platform::utf8Path(m_backup.baseFolder())) + ".";
    m_line.host.report(
        {link::Event::RunStopped, text, platform::Buttons::OK, platform::Icon::Critical});
}

void Sequencer::complete() {
    auto& link = m_line.link;
    m_progress.endRun();
    m_progress.clear();
    link.Busy = true;
    ++link.SequenceStep;
    // After a No to the restore question the step now stands at 3, the restore; with Timer4
    // stopped, no tick runs it.
    m_line.timers.Timer4.stop();
    m_line.host.report({link::Event::RunCompleted, kCompleted, platform::Buttons::OK,
                        platform::Icon::Information});
    link.Busy = false;
    m_line.host.hideServiceScreen();
    m_line.host.showStartScreen();
}

}  // namespace nvx::flash
