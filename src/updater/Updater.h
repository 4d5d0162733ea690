// The updater: one firmware update of a Helion or Quorva, from start to end,
// for laboratory staff.
//
// It drives the upgrade engine (identification, protocol save, flash
// initialisation, images, reset, restore) and checks every step it can
// instead of assuming it worked:
//   - the protocols are read twice and the two readings compared (a
//     mismatch is read a third time, then the update stops before anything
//     is erased);
//   - each image's section must be confirmed by the cycler's "C" reply to
//     its termination record before the next image goes out;
//   - after the reset the cycler must identify itself again, running and
//     not in its boot loader;
//   - after the restore the protocols are read back and compared with the
//     saved ones.
// Only then is the update complete. The saved protocols stay on disk, in a
// folder of their own per run, and every message about a failure says where.
//
// The engine's notices do not open boxes: they go to the log, which the
// window (or the command line) shows, and the updater tells a failure's
// cause by the notice's event. Questions the engine asks are answered here,
// but for the serial number of a cycler found in its boot loader when none
// was given, which goes to the dialogs given.
//
// Everything runs on the event loop: start() arms a step timer, and each
// tick takes the next step or watches the flash run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flash/UpgradeEngine.h"
#include "link/Line.h"
#include "link/Model.h"
#include "platform/Result.h"
#include "updater/Backups.h"
#include "updater/History.h"

namespace nvx::updater {

using link::Model;
const char* modelName(Model m);  // "Helion (AXR-605)"

struct Options {
    Model model = Model::Helion;
    int port = 1;
    // Advanced mode: the user may leave out the protocol save and restore.
    bool advancedMode = false;
    // The serial number to reset with when the cycler cannot tell it (found
    // in its boot loader); empty: ask through the dialogs.
    std::string serial;
    // Windows path of the program folder that holds the packages.
    std::string programFolder = "C:\\Program Files\\Norvane\\NVX";
    // The device given instead of a port (--device); named in messages.
    std::string device;
    // For the service record: the time now as text (UTC, ISO 8601), the
    // computer and the user. Without a clock the times stay empty.
    std::function<std::string()> wallClock;
    std::string host;
    std::string user;
};

// Where a cycler's serial number came from.
enum class SerialSource {
    None,        // unknown: it must be given before "Flash again"
    Cycler,      // the cycler told it
    Given,       // --serial, or typed in the window
    EarlierRun,  // the newest earlier run on this port (to be confirmed)
};

enum class Phase {
    Idle,   // prepare() not called, or it failed
    Ready,  // the plan is known; nothing has been written to the cycler
    Running,
    Completed,  // every step succeeded and was checked
    Failed,     // a step failed; outcome() says which, and what state the cycler is in
    Cancelled,
};

struct Plan {
    Model model = Model::Helion;
    std::string serial;          // empty when the cycler could not tell (boot loader)
    std::string firmware;        // the cycler's firmware version, empty when unknown
    std::string packageVersion;  // from the package's version file
    bool bootMode = false;       // found in its boot loader: only "Flash again" is offered
    // It answers, but an earlier run erased its flash or left its protocols
    // partly restored and did not finish: "Flash again" is offered as for
    // the boot loader, and what the cycler holds now is not saved.
    bool unfinished = false;
    // The run that did not finish (its folder), when one is noted.
    std::string unfinishedRun;
    int images = 0;
    int records = 0;         // records of all images
    int64_t flashMs = 0;     // the flash part of the fixed schedule
    int64_t expectedMs = 0;  // the whole run, timed by the protocols' counts
    // The cycler's protocols as listed before Start (or, when only a restore
    // follows the flash, as saved in the set it restores); the time of the
    // readings and of the restore follows from them. Unknown (-1) when the
    // listing went unanswered: the estimate then takes a reading as 10 s.
    int protocolFolders = -1;
    int protocolPrograms = -1;
    std::vector<std::string> steps;
    SerialSource serialSource = SerialSource::None;
    std::string serialNote;                 // where an earlier run's serial number comes from
    std::vector<ImageRecord> imageDigests;  // SHA-256 of each image, in sequence
};

struct RunChoices {
    bool saveAndRestore = true;  // only the advanced mode may turn this off
};

class Updater : public link::Host {
public:
    Updater(const link::LineServices& svc, platform::Dialogs& dialogs, Options options);
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Reads the package's version, checks that every image can be read, opens
    // the port and identifies the cycler. False (with outcome() saying why)
    // when the update cannot start; nothing is written to the cycler but the
    // identification questions.
    bool prepare();
    const Plan& plan() const { return m_plan; }

    // Starts the update of the plan. In a cycler found in its boot loader
    // this is "Flash again".
    void start(RunChoices choices = {});
    // After a failure or cancel that left the cycler erased (or with a
    // cycler found in its boot loader): the flash initialisation and every
    // image again, without a protocol save; the protocols saved earlier in
    // this run are restored afterwards.
    void flashAgain();
    bool flashAgainOffered() const { return m_flashAgainOffered; }
    // The serial number of a cycler found in its boot loader, given or
    // confirmed before "Flash again"; false when it cannot be used.
    bool setSerial(const std::string& serial);
    // The run folder whose protocols "Flash again" restores (this run's, or
    // the newest earlier complete set of this serial number); "" for none.
    const std::string& restoreSource() const { return m_restoreSource; }
    // Restores the protocol set saved in a run folder into a running cycler
    // and reads it back; false (with outcome()) when it cannot start.
    bool restoreFrom(const std::string& runFolder);
    bool restoreOffered() const;
    // backup\<serial> of the cycler found, as a host path ("" before).
    std::string serialFolder() const;
    std::string historyFile() const;
    // "COM3", or the device given.
    std::string portName() const;
    // Why the port's device went away ("" while it is there).
    std::string lineLost() const;
    int port() const { return m_settings.Port; }
    // The device given instead of a port ("" when the port's mapping is used).
    const std::string& device() const { return m_options.device; }
    // Turns to another cycler (one "Find my cycler" found): the port, or a
    // device instead of it. What was known of the cycler before is
    // forgotten; prepare() again. A failure (saying why) while a run is
    // under way, or when the cycler it worked on is left erased.
    platform::Result<void> switchTo(int port, const std::string& device);
    // The user's cancel: the run stops at the next step boundary (at once
    // while images stream).
    void cancel();

    Phase phase() const { return m_phase; }
    bool finished() const {
        return m_phase == Phase::Completed || m_phase == Phase::Failed ||
               m_phase == Phase::Cancelled;
    }
    // 0..1 over the whole run, never going back.
    double progress() const { return m_progress; }
    int64_t remainingMs() const;
    const std::string& stepText() const { return m_stepText; }
    const std::vector<std::string>& log() const { return m_log; }
    const std::string& outcome() const { return m_outcome; }
    // Host path of this run's saved protocols ("" when none were saved).
    const std::string& backupFolder() const { return m_backupFolder; }
    // The version the cycler reported after the update.
    const std::string& newFirmware() const { return m_newFirmware; }

    // Called after every change the window should show.
    std::function<void()> onChange;

    // The engine, for tests and the headless runner.
    flash::UpgradeEngine& engine() { return *m_engine; }
    link::LinkState& linkState() { return m_link; }

    // link::Host
    bool helionChosen() const override { return m_options.model == Model::Helion; }
    bool quorvaChosen() const override { return m_options.model == Model::Quorva; }
    void showStartScreen() override {}
    void hideServiceScreen() override {}
    link::ServiceTerminal& serviceScreen() override { return m_form1; }
    void runCancelled() override;
    void note(const std::string& line) override;
    void report(const link::Notice& notice) override;
    platform::Answer ask(const link::Question& question) override;
    std::optional<std::string> askText(const link::Prompt& prompt) override;

private:
    enum class Step {
        None,
        SaveFirst,
        SaveCheck,
        SaveThird,
        FlashStart,
        FlashWait,
        Reset,
        ResetWait,
        Reidentify,
        Restore,
        ReadBack,
        Done,
    };
    enum class RunKind { Update, FlashAgain, Restore };
    struct Reading {
        std::vector<std::string> folders;
        std::vector<std::vector<std::string>> programs;
        std::vector<std::vector<std::string>> definitions;
        std::vector<std::vector<std::string>> files;  // where each definition is stored
        bool operator==(const Reading&) const = default;
    };

    std::string lastNoticeText() const;
    bool lastNoticeWas(link::Event event) const;
    void tick();
    void setStep(Step s, const std::string& text);
    void fail(const std::string& why);
    void finishCancelled();
    void changed();
    void addLog(const std::string& line);
    // Asks who the cycler is until two answers read alike as one whole, or
    // it answers from its boot loader; a damaged or missing answer is asked
    // again (at most kIdentifyAsks times, no new ask after
    // kIdentifyWithinMs), each time noted in the log. `silentAsks` silent
    // asks in a row end it as "did not answer". Succeeds when the cycler is
    // the model wanted (or in its boot loader, of that model or an unknown
    // one).
    platform::Result<void> identify(int silentAsks);
    platform::Result<void> identifyOnce();
    platform::Result<void> judgeBootLoader();
    platform::Result<void> judgeIdentification();
    platform::Result<Reading> saveInto(const std::string& folder);
    // Lists the cycler's folders and their programs, each question asked
    // once without the save's pauses, into the plan's counts; false when an
    // answer does not come or cannot be read.
    bool countProtocols();
    std::optional<std::string> askOnce(const std::string& command);
    // The counts of a saved set into the plan.
    void countSavedSet(const std::string& runFolder);
    // The counts of a reading (taken or loaded) into the plan.
    void countReading(const Reading& r);
    // The whole run from Start: the flash schedule, the restart and the
    // check that the cycler runs, `readings` readings of the protocols of
    // `readingMs` each and, when `restore`, the restore.
    int64_t runMs(int readings, int64_t readingMs, bool restore) const;
    int64_t estimatedReadingMs() const;
    bool openRunFolder();
    void updateProgress();
    int64_t scheduleDoneMs() const;
    int64_t imageScheduleMs(int index) const;
    std::string boardState() const;
    void findSerialOfBootLoader();
    void chooseRestoreSource();
    std::string restoreStepText() const;
    // False (after failing the run) when the reading cannot be the
    // cycler's protocols.
    bool acceptReading(const std::string& folder);
    std::string cyclerLeft(const std::string& outcome) const;
    void noteUnfinished(const std::string& outcome);
    // Why no saved set is restored: none saved, or the newest cannot be read.
    std::string noRestoreReason() const;
    platform::Result<void> loadSavedSet(const SavedSet& set);
    bool beginRun(RunKind kind);
    // Reads every image once, checks it against the plan's digest and the
    // package's checksum file, and hands the bytes to the flasher: what is
    // written is what was planned. False (after failing the run) when an
    // image changed since the plan.
    bool loadImages();
    void stepRecord(const std::string& name);
    void finishRecord(const std::string& outcome);
    std::string now() const;
    std::string savedSummary() const;

    Options m_options;
    platform::Dialogs& m_dialogs;
    // What the engine last told (its event and text), the last failure to
    // open the port (with its cause), and the first notice since the flash
    // began that names a cause (the sequencer's summary of a stopped run
    // does not).
    std::optional<link::Notice> m_lastNotice;
    std::string m_portFailure;
    std::string m_cause;
    link::CommSettings m_settings;
    link::LinkState m_link;
    protocols::ProtocolLists m_lists;
    int32_t m_transferState = 0;
    link::Timers m_timers;
    link::ServiceTerminal m_form1;
    std::unique_ptr<flash::UpgradeEngine> m_engine;
    platform::Timer m_stepTimer;

    Plan m_plan;
    Phase m_phase = Phase::Idle;
    Step m_step = Step::None;
    RunChoices m_choices;
    std::vector<int> m_imageRecords;  // records per image, as streamed
    std::string m_stepText;
    std::vector<std::string> m_log;
    std::string m_outcome;
    std::string m_backupFolder;
    std::string m_newFirmware;
    std::optional<Reading> m_saved;  // the accepted reading of the protocols
    std::string m_savedFolder;       // where it is on disk
    std::string m_savedRun;          // the run folder it belongs to (named in messages)
    std::string m_restoreSource;     // the run folder "Flash again" restores from
    std::string m_unreadableSet;     // why the newest saved set cannot be restored
    RunKind m_kind = RunKind::Update;
    RunRecord m_record;
    int64_t m_stepStartedMs = 0;
    bool m_recording = false;
    int m_sectionsLogged = 0;
    std::optional<Reading> m_firstReading, m_secondReading;
    bool m_cancelRequested = false;
    bool m_engineCancelled = false;
    bool m_erased = false;
    // Every image was written and its section confirmed by the cycler.
    bool m_flashConfirmed = false;
    // After that, it identified itself as running (not in its boot loader).
    bool m_running = false;
    // The protocols went back to the cycler (whether they arrived whole is
    // what the read-back checks).
    bool m_restoreSent = false;
    bool m_flashAgainOffered = false;
    bool m_flashStarted = false;
    // This run sent the erase or began to restore protocols: what the
    // cycler holds is no longer what it held before.
    bool m_changedCycler = false;
    // An unfinished earlier run had its firmware confirmed: a restore alone
    // brings the cycler back.
    bool m_unfinishedFirmwareWritten = false;
    int m_lastImageLogged = 0;
    int64_t m_waitUntil = 0;
    int64_t m_flashStartMs = 0;
    int64_t m_saveMs = 0;  // measured duration of one protocol reading
    int64_t m_doneBeforeFlashMs = 0;
    double m_progress = 0.0;
    int64_t m_totalMs = 0;
};

// The flash part of the fixed schedule for images of these record counts:
// 15 s of flash initialisation, then per image 1 s before the dispatch, 2 s
// and 3 s around its flash command, 100 ms per record and the end of the
// stream, and up to 1 s until the dispatcher takes the next one.
int64_t flashScheduleMs(const std::vector<int>& recordsPerImage);

}  // namespace nvx::updater
