// The updater's run (see Updater.h).
#include "updater/Updater.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/HandOff.h"
#include "platform/FileAccess.h"
#include "platform/Sha256.h"
#include "platform/Text.h"
#include "protocols/Backup.h"
#include "protocols/ProtocolFiles.h"
#include "protocols/Restore.h"

namespace nvx::updater {

namespace fs = std::filesystem;

namespace {

// tick() runs at this interval and does the work of at most one step, so a change of step adds up
// to 200 ms. kStepTicksMs allows ten such ticks, 2000 ms, in the estimate.
constexpr int kStepTickMs = 200;
// After the reset the cycler restarts; it is asked who it is this much later.
constexpr int kRestartWaitMs = 3000;
// The identification is asked at most this often, and no new ask starts
// after this long, until two answers read alike.
constexpr int kIdentifyAsks = 6;
// The bound is looked at after an ask and not during it, so identify() can last somewhat longer
// than 30 s.
constexpr int64_t kIdentifyWithinMs = 30000;
// A reading of protocols that could not be counted is taken to last this long.
constexpr int64_t kSaveEstimateMs = 10000;
// The listing before Start waits this long for each answer, looking this often.
constexpr int kListWaitMs = 2000;
// 2000 / 50 makes at most 40 looks for one answer in askOnce().
constexpr int kListPollMs = 50;
// Asking a running cycler who it is, twice alike: the question, its
// answer's poll and the test mode, each ask.
constexpr int64_t kReidentifyMs = 2 * (100 + 500 + 100);
// The step timer's ticks between the steps of a run.
constexpr int64_t kStepTicksMs = 10 * kStepTickMs;

// This and the three figures below shape the estimate and the progress shown. An image of 9
// records is put at 6000 + 100 * (9 + 1) + 1000 = 8000 ms.
constexpr int64_t kFlashInitMs = 15000;
constexpr int64_t kPerImageMs = 1000 + 2000 + 3000;
constexpr int64_t kRecordMs = 100;
constexpr int64_t kReentryMs = 1000;

// Line ends are cut from the end alone, spaces and tabs from both ends: "  2.1 \r\n" gives "2.1".
std::string trimmed(std::string s) {
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// The files read are regular files of a bounded size: a FIFO in their
// place is refused instead of waited on, a link to an endless device or an
// oversized file is refused before it fills the memory.
constexpr uint64_t kVersionFileLimit = 64 * 1024;
constexpr uint64_t kChecksumFileLimit = 1024 * 1024;

// The VERSION line of a package's version file (the value as it stands).
platform::Result<std::string> packageVersion(const std::string& hostPath) {
    const auto file = platform::readFileBytes(hostPath, kVersionFileLimit);
    if (!file) return platform::failure(file.error());
    std::istringstream in(*file);
    std::string line;
    while (std::getline(in, line)) {
        // The first line that begins with VERSION counts. Its seven letters are cut and the rest
        // is trimmed, so "VERSION 2.10\r" gives "2.10".
        if (line.rfind("VERSION", 0) == 0) return trimmed(line.substr(7));
    }
    return platform::failure(hostPath + " has no VERSION line");
}

}  // namespace

const char* modelName(Model m) { return link::modelInfo(m).displayName; }

// Record counts of 9 and 19 give 15000 + 8000 + 9000 = 32000 ms, and an empty list gives the
// initialisation alone. imageScheduleMs() repeats the term for one image and must follow a change
// made here, or the progress drifts away from the total.
int64_t flashScheduleMs(const std::vector<int>& recordsPerImage) {
    int64_t ms = kFlashInitMs;
    for (int records : recordsPerImage) ms += kPerImageMs + kRecordMs * (records + 1) + kReentryMs;
    return ms;
}

// The engine works on this object's link state, lists and timers and calls back through *this, so
// what it finds is read from m_link and m_lists after each call.
Updater::Updater(const link::LineServices& svc, platform::Dialogs& dialogs, Options options)
    : m_options(std::move(options)),
      m_dialogs(dialogs),
      m_timers(svc.loop),
      m_stepTimer(svc.loop, "Updater.Step", kStepTickMs) {
    m_settings.Port = m_options.port;
    m_engine = std::make_unique<flash::UpgradeEngine>(
        link::Line{svc, m_settings, m_link, m_lists, m_transferState, m_timers, *this});
    // With this on, the flasher counts the sections that the cycler has confirmed. tick() calls
    // the firmware complete only when that count reaches the number of images.
    m_engine->flasher.setConfirmSections(true);
    m_stepTimer.setOnTick([this] { tick(); });
}

// The timers are stopped first because a tick during the teardown would use members that are going
// away; the step timer's callback holds this. The port is closed after them, so no timer works on
// a closed port.
Updater::~Updater() {
    for (platform::Timer* t : {&m_timers.Timer1, &m_timers.Timer3, &m_timers.Timer4,
                               &m_timers.Timer5, &m_timers.Timer6, &m_timers.Timer7, &m_stepTimer})
        t->stop();
    m_engine->line.svc.serial.ComClose(m_settings.Port);
}

// The engine's texts are in code page 1252 and the log is UTF-8. m_cause, m_portFailure and
// m_lastNotice keep the text unconverted, so each use of them has to convert it.
void Updater::note(const std::string& line) { addLog(platform::cp1252ToUtf8(line)); }

// A notice does not end the run by itself. It is logged and remembered here, and tick() and the
// steps decide what it means.
void Updater::report(const link::Notice& notice) {
    const std::string& text = notice.box.text;
    addLog(trimmed(platform::cp1252ToUtf8(text)));
    m_lastNotice = notice;
    // Only the first notice is kept as the cause, since a later one may be a mere consequence, and
    // the notice that the run stopped does not say why. FlashStart clears m_cause for the next
    // flash.
    if (notice.event != link::Event::RunStopped && m_cause.empty()) m_cause = text;
    if (notice.event == link::Event::PortOpenFailed) m_portFailure = text;
}

// The question goes to the log and also becomes the last notice, so lastNoticeWas() sees questions
// as well as notices.
platform::Answer Updater::ask(const link::Question& question) {
    addLog(trimmed(platform::cp1252ToUtf8(question.box.text)));
    m_lastNotice = question;
    // Every question is answered as a yes (or OK) would be: the protocols
    // saved before a flash go back.
    switch (question.box.buttons) {
        case platform::Buttons::YesNo:
        case platform::Buttons::YesNoCancel:
            return platform::Answer::Yes;
        default:
            return platform::Answer::OK;
    }
}

// A serial number given in the options answers the engine's request without a dialog, as an
// unattended run needs. The other prompts go to the dialogs.
std::optional<std::string> Updater::askText(const link::Prompt& prompt) {
    if (prompt.event == link::Event::SerialNumberNeeded && !m_options.serial.empty())
        return m_options.serial;
    return m_dialogs.inputBox(prompt.box);
}

std::string Updater::lastNoticeText() const { return m_lastNotice ? m_lastNotice->box.text : ""; }

// False when nothing has come since m_lastNotice was reset, so a caller that resets it first
// learns about its own call alone.
bool Updater::lastNoticeWas(link::Event event) const {
    return m_lastNotice && m_lastNotice->event == event;
}

// Each log line also calls onChange, and the listener sees the state of that moment. This is why
// fail(), finishCancelled() and Step::Done log their outcome last, when phase, text and record are
// already set.
void Updater::addLog(const std::string& line) {
    m_log.push_back(line);
    changed();
}

void Updater::changed() {
    if (onChange) onChange();
}

// Sets flags and ends nothing itself: tick() reads m_engineCancelled and calls fail(). A stop from
// initialisation state 4 on, or past the first image, has to count as erased, so that the messages
// and the notes on disk say that the firmware must be written again.
void Updater::runCancelled() {
    m_engineCancelled = true;
    if (m_link.FlashInitState >= 4 || m_link.ImageIndex > 1) m_erased = m_changedCycler = true;
}

// What an earlier ask left behind is cleared first, or an old identification would pass for a
// second, matching answer in identify(). Success means no more than an open port; the caller reads
// from m_link whether the cycler answered and as what.
platform::Result<void> Updater::identifyOnce() {
    auto& e = *m_engine;
    m_link.LastReply.clear();
    m_link.Identification.clear();
    m_link.BootMode = false;
    m_link.IdentificationFields = {};
    m_portFailure.clear();
    e.cycler.InitCommCycler();
    if (!e.line.svc.serial.isOpen(m_settings.Port)) {
        return platform::failure("The port " + portName() + " could not be opened. " +
                                 trimmed(platform::cp1252ToUtf8(m_portFailure)));
    }
    return {};
}

// An answer that names no model passes, as nothing in it contradicts the plan. The comparison is
// by address, so it relies on modelsInBootAnswer() and modelInfo() handing out the same objects.
platform::Result<void> Updater::judgeBootLoader() {
    // The boot loader may name its model in its answer ("... axr-605/m0").
    const link::ModelInfo& wanted = link::modelInfo(m_options.model);
    for (const link::ModelInfo* named : link::modelsInBootAnswer(m_link.LastReply)) {
        if (named != &wanted) {
            return platform::failure(
                std::string("The cycler on this port is a ") + named->displayName +
                " in its boot loader, but the update is for a " + modelName(m_options.model) + ".");
        }
    }
    return {};
}

// Checks the model first and then the serial number. SplitIdentification() fills the fields, and
// field 2 is then replaced by the serial number that classifyIdentification() read; an
// identification that is not readable leaves it empty and is refused.
platform::Result<void> Updater::judgeIdentification() {
    const std::string& id = m_link.Identification;
    m_engine->cycler.SplitIdentification(id, ',');
    const link::Identification read = link::classifyIdentification(id);
    if (!read.model || read.model->model != m_options.model) {
        // The unknown answer is quoted to 60 bytes at most, so that noise cannot swell the
        // message.
        const std::string found =
            read.model ? std::string("a ") + read.model->displayName
                       : "an unknown device (it answered \"" + trimmed(id).substr(0, 60) + "\")";
        return platform::failure("The cycler on this port is " + found +
                                 ", but the update is for a " + modelName(m_options.model) + ".");
    }
    // The serial number is the third field, whatever follows it; the reset
    // carries it as the cycler gave it, without spaces around it.
    m_link.IdentificationFields[2] = read.readable ? read.serial : std::string();
    if (m_link.IdentificationFields[2].empty()) {
        return platform::failure(
            "The cycler did not tell its serial number; it cannot be reset safely after the "
            "update.");
    }
    return {};
}

// Asks until two answers agree and leaves the result in m_link. For the answers A, B, A the third
// ask succeeds, because a new answer is compared with all earlier ones. silentAsks is the number
// of silent asks that ends the wait: prepare() passes 2 to tell of a dead port soon, and the check
// after the reset passes 6, so silence does not end it before the ask limit. Success with
// m_link.BootMode set means a cycler in its boot loader, so callers must look at that flag too.
platform::Result<void> Updater::identify(int silentAsks) {
    auto& loop = m_engine->line.svc.loop;
    const int64_t until = loop.nowMs() + kIdentifyWithinMs;
    std::vector<std::string> answers;  // every answer so far
    bool anyReadable = false;
    int silentInARow = 0;
    int bootInARow = 0;
    for (int asked = 1;; ++asked) {
        // A port that does not open, or a device that has gone, ends the search at once, as more
        // asks would not bring it back.
        if (auto opened = identifyOnce(); !opened) return opened;
        if (const std::string lost = lineLost(); !lost.empty())
            return platform::failure("The connection to the cycler was lost (" + portName() + ": " +
                                     lost + ").");
        const std::string id = m_link.Identification;
        std::string again;
        if (m_link.BootMode) {
            // Identification answers lost on the line make a running cycler
            // look like one in its boot loader, which is flashed without a
            // save: the finding is believed only when made twice in a row.
            if (++bootInARow >= 2) return judgeBootLoader();
            again = "The cycler answered only the boot-mode question";
        } else if (id.empty()) {
            // Silence breaks a series of boot-mode answers: the two that count must follow each
            // other directly.
            bootInARow = 0;
            if (++silentInARow >= silentAsks) break;
            again = "The cycler did not answer";
        } else {
            silentInARow = 0;
            bootInARow = 0;
            // Damage on the line is random: the same answer twice is what
            // the other end says (readable or not: an echo, another device).
            if (std::find(answers.begin(), answers.end(), id) != answers.end())
                return judgeIdentification();
            answers.push_back(id);
            const bool readable = link::classifyIdentification(id).readable;
            if (!readable) {
                again = "The identification \"" +
                        trimmed(platform::cp1252ToUtf8(id)).substr(0, 60) +
                        "\" could not be read (a noisy line?)";
            } else if (anyReadable) {
                // The new answer matched none before it, so two readable ones are known to differ.
                again = "Two identifications differ (a noisy line?)";
            }
            anyReadable = anyReadable || readable;
        }
        if (asked >= kIdentifyAsks || loop.nowMs() >= until) break;
        if (!again.empty())
            addLog(again + "; asking again (" + std::to_string(asked + 1) + " of " +
                   std::to_string(kIdentifyAsks) + ").");
    }
    if (answers.empty()) {
        return platform::failure("The cycler did not answer on " + portName() +
                                 ". Check that it is switched on and that the serial cable is "
                                 "attached, then try again.");
    }
    return platform::failure(
        "The cycler's identification could not be read alike twice (a noisy line?); it was "
        "asked " +
        std::to_string(kIdentifyAsks) + " times within " +
        std::to_string(kIdentifyWithinMs / 1000) + " s.");
}

// Builds the plan and sets Phase::Ready, without which start() does nothing. The package is
// checked first (version, images, checksum file) and the port is used only afterwards, so a faulty
// package is reported without disturbing the cycler. Each return of false leaves the phase Idle
// and the reason in m_outcome.
bool Updater::prepare() {
    m_phase = Phase::Idle;
    m_plan = Plan{};
    m_plan.model = m_options.model;
    auto& paths = m_engine->line.svc.paths;
    const std::string versionFile =
        m_options.programFolder + "\\dload\\" +
        (m_options.model == Model::Helion ? "helion.txt" : "quorva.txt");
    const auto version = packageVersion(paths.toHost(versionFile));
    if (!version) {
        m_outcome = "No " + std::string(modelName(m_options.model)) +
                    " upgrade package was found: " + version.error() +
                    ". Download the package and unpack it there.";
        addLog(m_outcome);
        return false;
    }
    m_plan.packageVersion = *version;

    // Every image must be there and readable before anything is erased.
    const flash::Model model = m_options.model;
    m_imageRecords.clear();
    for (const auto& image : flash::imageSequence(model)) {
        const std::string host = paths.toHost(std::string(flash::imageFolder(model)) + image.file);
        const auto records = flash::imageRecordCount(host);
        if (!records) {
            m_outcome = "The upgrade package is incomplete: " + records.error() +
                        ". Nothing has been changed.";
            addLog(m_outcome);
            return false;
        }
        // The counts keep the order of imageSequence(); the step texts and the schedule find them
        // by position.
        m_imageRecords.push_back(*records);
        m_plan.records += *records;
    }
    m_plan.images = static_cast<int>(m_imageRecords.size());
    m_plan.flashMs = flashScheduleMs(m_imageRecords);

    // The digest of every image goes into the service record; a package
    // that lists its digests must match them, image by image.
    const std::string packageFolder = paths.toHost(flash::imageFolder(model));
    for (const auto& image : flash::imageSequence(model))
        m_plan.imageDigests.push_back(
            {image.file,
             fileSha256(paths.toHost(std::string(flash::imageFolder(model)) + image.file),
                        flash::kImageSizeLimit)});
    // The checksum file is optional. Once it exists it has to be readable and must list each image
    // with its digest, and an image it leaves out counts as differing.
    const fs::path sums = fs::path(packageFolder) / "SHA256SUMS";
    std::error_code sumsEc;
    if (fs::exists(sums, sumsEc)) {
        const auto sumsFile = platform::readFileBytes(sums.string(), kChecksumFileLimit);
        if (!sumsFile) {
            m_outcome = "The upgrade package's checksum file cannot be read: " + sumsFile.error() +
                        ". Nothing has been changed.";
            addLog(m_outcome);
            return false;
        }
        const auto listed = parseSha256Sums(*sumsFile);
        std::string differ;
        for (const auto& image : m_plan.imageDigests) {
            std::string want;
            // Where a name is listed twice the last digest counts, as in loadImages().
            for (const auto& [name, digest] : listed)
                if (name == image.name) want = digest;
            if (want != image.sha256)
                differ += (differ.empty() ? "" : ", ") + image.name +
                          (want.empty() ? " (not listed)" : "");
        }
        if (!differ.empty()) {
            m_outcome = "The upgrade package does not match its checksum file " + sums.string() +
                        ": " + differ +
                        ". The package may be damaged or altered; download it again. Nothing has "
                        "been changed.";
            addLog(m_outcome);
            return false;
        }
        addLog("Every image matches the package's checksum file.");
    }

    addLog("Identifying the cycler on " + portName() + "...");
    // A silent port is told after two silent asks; a damaged answer is asked
    // again. The serial number goes into the reset command: it must be the
    // one the cycler has, not one damaged on the line, so two answers must
    // agree.
    const auto identified = identify(2);
    if (!identified) {
        const std::string why = identified.error() + " Nothing has been changed.";
        m_outcome = why;
        addLog(why);
        // Closed again so that a failed identification does not keep the port from other programs.
        m_engine->line.svc.serial.ComClose(m_settings.Port);
        return false;
    }
    // The two cases part here: a running cycler tells its serial number and firmware, while for
    // one in its boot loader the number has to come from the options, an earlier run or the user.
    m_plan.bootMode = m_link.BootMode;
    if (!m_plan.bootMode) {
        m_plan.serial = m_link.IdentificationFields[2];
        // The fourth field of the identification, which SplitIdentification
        // does not keep.
        const std::string& id = m_link.Identification;
        // The loop stops just behind the third comma. In "a,b,123,2.1" that is index 8, so the
        // firmware is "2.1"; with fewer than three commas it stays empty.
        size_t commas = 0, i = 0;
        for (; i < id.size() && commas < 3; ++i)
            if (id[i] == ',') ++commas;
        if (commas == 3) m_plan.firmware = trimmed(id.substr(i));
        m_plan.serialSource = SerialSource::Cycler;
        // The note names its cycler by COM port, so it is not consulted for a device path. Port,
        // model and serial number must all match, or a note about another cycler on this port
        // would get this one flashed without a save.
        if (m_options.device.empty()) {
            const auto note = link::handoff::readNote(paths.toHost(link::kBootLoaderNote));
            const auto code = m_options.model == Model::Helion ? link::handoff::ModelCode::Helion
                                                               : link::handoff::ModelCode::Quorva;
            m_plan.unfinished = note && note->port == m_settings.Port && note->model == code &&
                                note->serial == m_plan.serial;
        }
        // A run on this serial number that changed the cycler and did not
        // finish, on whatever port: the programs it holds now are not its own.
        m_unfinishedFirmwareWritten = false;
        if (const auto unfinished = readUnfinished(serialFolder())) {
            m_plan.unfinished = true;
            m_plan.unfinishedRun = unfinished->runFolder;
            m_unfinishedFirmwareWritten = unfinished->firmwareWritten;
        }
    } else {
        findSerialOfBootLoader();
    }
    // The reset command carries this field, so a serial number that did not come from the cycler
    // has to be put here as well.
    m_link.IdentificationFields[2] = m_plan.serial;
    // The search goes through the folder of the serial number, so it has to wait until the number
    // is settled.
    chooseRestoreSource();

    m_plan.steps.clear();
    // In both cases the plan has no save step: what the cycler holds now must not take the place
    // of the set saved before the flash was erased.
    const bool again = m_plan.bootMode || m_plan.unfinished;
    if (!again) m_plan.steps.push_back("Save the cycler's protocols (read twice and compared)");
    m_plan.steps.push_back("Erase the flash (15 s flash initialisation)");
    for (size_t k = 0; k < flash::imageSequence(model).size(); ++k) {
        const auto& image = flash::imageSequence(model)[k];
        m_plan.steps.push_back(std::string("Write ") + image.file + " to section " + image.section +
                               " (" + std::to_string(m_imageRecords[k]) + " records)");
    }
    m_plan.steps.push_back("Reset the cycler and check that it runs the new firmware");
    // The restore step has to stay the last one, because setSerial() replaces steps.back().
    if (!again)
        m_plan.steps.push_back("Restore the protocols and read them back");
    else
        m_plan.steps.push_back(restoreStepText());
    if (!again) {
        // A failed listing does not stop the plan. It costs just the accuracy of the estimate: the
        // counts become -1, which estimatedReadingMs() and runMs() take as unknown.
        if (!countProtocols()) {
            addLog("The cycler's protocols could not be listed; the expected time is a guess.");
            m_plan.protocolFolders = m_plan.protocolPrograms = -1;
        }
        // The three readings are two for the save and one after the restore. The further reading
        // needed when the first two differ is not planned for.
        m_plan.expectedMs = runMs(3, estimatedReadingMs(), true);
    } else {
        // Here the saved set is counted and not the cycler's own protocols. One reading is
        // planned, the one after the restore, or none when there is nothing to restore.
        countSavedSet(m_restoreSource);
        m_plan.expectedMs =
            m_restoreSource.empty() ? runMs(0, 0, false) : runMs(1, estimatedReadingMs(), true);
    }
    m_totalMs = m_plan.expectedMs;
    m_phase = Phase::Ready;
    if (m_plan.unfinished)
        addLog("The last update of this cycler" +
               (m_plan.unfinishedRun.empty() ? " on " + portName()
                                             : " (" + m_plan.unfinishedRun + ")") +
               " changed it and did not finish: what it holds now is not saved; its firmware is "
               "written again (\"Flash again\") and " +
               (m_restoreSource.empty()
                    ? std::string("no protocols are restored (none saved).")
                    : "the protocols saved in " + m_restoreSource + " are restored."));
    m_stepText = m_plan.bootMode
                     ? "The cycler is in its boot loader: its firmware must be written again."
                 : m_plan.unfinished
                     ? "An earlier update of this cycler did not finish: its firmware is written "
                       "again and its protocols restored."
                     : "Ready. Nothing has been written to the cycler yet.";
    addLog(m_plan.bootMode
               ? "Found a " + std::string(modelName(m_options.model)) + " in its boot loader" +
                     (m_plan.serial.empty()
                          ? std::string(".")
                          : ", serial number " + m_plan.serial + "." + m_plan.serialNote)
               : "Found a " + std::string(modelName(m_options.model)) + ", serial number " +
                     m_plan.serial + ", firmware " +
                     (m_plan.firmware.empty() ? "?" : m_plan.firmware) + ".");
    changed();
    return true;
}

// Sends one command and waits up to 2000 ms for the reply. Waiting bytes and a half-received line
// are dropped before the send, or the rest of an earlier answer would be taken for the reply to
// this command. A failed send and a silent cycler both give nothing.
std::optional<std::string> Updater::askOnce(const std::string& command) {
    auto& e = *m_engine;
    e.channel.CollectReply();
    e.channel.DropPartialReply();
    m_link.LastReply.clear();
    if (e.line.svc.serial.ComPuts(m_settings.Port, command + "\r\n") == -1) return std::nullopt;
    for (int waited = 0; waited < kListWaitMs; waited += kListPollMs) {
        e.line.svc.loop.sleep(kListPollMs);
        e.channel.CollectReply();
        if (!m_link.LastReply.empty()) {
            std::string reply = m_link.LastReply;
            m_link.LastReply.clear();
            return reply;
        }
    }
    return std::nullopt;
}

// Asks for the list of folders and then for the programs of each one. The plan's counts are
// written only at the end, so a reply that is absent or is no list leaves them alone and returns
// false.
bool Updater::countProtocols() {
    const auto folders = askOnce("FOLDERS?");
    if (!folders || !protocols::IsListReply(*folders, false)) return false;
    const auto names = protocols::SplitNameList(protocols::CleanListReply(*folders)).names;
    int programs = 0;
    for (const std::string& folder : names) {
        const auto list = askOnce("PROGRAMS? \"" + folder + "\"");
        if (!list || !protocols::IsListReply(*list, true)) return false;
        for (const std::string& name :
             protocols::SplitNameList(protocols::CleanListReply(*list)).names) {
            // An empty name ends the list of this folder; names after it are not counted.
            if (name.empty()) break;
            ++programs;
        }
    }
    m_plan.protocolFolders = static_cast<int>(names.size());
    m_plan.protocolPrograms = programs;
    return true;
}

// The counts are set to -1, for unknown, before anything is read, so an empty or unreadable source
// does not keep the numbers of the one before it.
void Updater::countSavedSet(const std::string& runFolder) {
    m_plan.protocolFolders = m_plan.protocolPrograms = -1;
    if (runFolder.empty()) return;
    if (const auto set = readSavedSet(runFolder)) {
        m_plan.protocolFolders = static_cast<int>(set->lists.folders.size());
        m_plan.protocolPrograms = static_cast<int>(set->lists.programCount());
    }
}

// Replaces the counts of the listing with those of a real reading, from which the estimates are
// then worked out.
void Updater::countReading(const Reading& r) {
    m_plan.protocolFolders = static_cast<int>(r.folders.size());
    m_plan.protocolPrograms = 0;
    for (const auto& p : r.programs) m_plan.protocolPrograms += static_cast<int>(p.size());
}

// The flat 10 s applies only to an unknown count. Zero folders is a known count and goes to
// readingMs().
int64_t Updater::estimatedReadingMs() const {
    if (m_plan.protocolFolders < 0) return kSaveEstimateMs;
    return protocols::Backup::readingMs(m_plan.protocolFolders, m_plan.protocolPrograms);
}

// The fixed part beside the flash is 3000 + 1400 + 2000 = 6400 ms. With three readings of 10000 ms
// and unknown counts the result is flashMs + 6400 + 30000 + 10000, which is flashMs + 46400.
int64_t Updater::runMs(int readings, int64_t readingMs, bool restore) const {
    int64_t ms = m_plan.flashMs + kRestartWaitMs + kReidentifyMs + kStepTicksMs;
    ms += readings * readingMs;
    if (restore)
        ms += m_plan.protocolFolders < 0
                  ? kSaveEstimateMs
                  : protocols::Restore::restoreMs(m_plan.protocolFolders, m_plan.protocolPrograms);
    return ms;
}

// Both refusals come before any change, so a failure leaves the present cycler fully in charge.
// Turning away from an erased cycler would drop its saved set and the offer to flash it again.
platform::Result<void> Updater::switchTo(int port, const std::string& device) {
    if (m_phase == Phase::Running) {
        return platform::failure("An update is under way on " + portName() + ": cancel it first.");
    }
    if (m_erased) {
        return platform::failure(
            "The cycler on " + portName() +
            " is left in its boot loader: write its firmware again (\"Flash again\") "
            "before turning to another cycler.");
    }
    // This has to happen while m_settings still names the old port, or that port would stay open.
    m_engine->line.svc.serial.ComClose(m_settings.Port);
    m_options.port = port;
    m_options.device = device;
    m_options.serial.clear();  // given for the cycler left behind
    m_settings.Port = port;
    // What was learnt about the cycler left behind is dropped, above all m_saved, which would
    // otherwise be restored into the next one. prepare() has to run again before a start.
    m_phase = Phase::Idle;
    m_step = Step::None;
    m_plan = Plan{};
    m_saved.reset();
    m_firstReading.reset();
    m_secondReading.reset();
    m_savedFolder.clear();
    m_savedRun.clear();
    m_restoreSource.clear();
    m_backupFolder.clear();
    m_newFirmware.clear();
    m_outcome.clear();
    m_flashAgainOffered = false;
    m_flashConfirmed = m_running = m_restoreSent = m_flashStarted = false;
    m_progress = 0;
    m_stepText.clear();
    addLog("Turning to the cycler on " + portName() + ".");
    return {};
}

// An empty text means that the device is still there, and callers test for exactly that.
std::string Updater::lineLost() const {
    return m_engine->line.svc.serial.deviceLost(m_settings.Port);
}

// The name is written into each run folder and searched for by findSerialOfBootLoader(), so
// another spelling would hide the earlier runs on this port.
std::string Updater::portName() const {
    return m_options.device.empty() ? "COM" + std::to_string(m_settings.Port) : m_options.device;
}

std::string Updater::serialFolder() const {
    // An empty serial number (an answer damaged on the line) is "unknown",
    // never the current folder.
    return m_engine->line.svc.paths.toHost(m_options.programFolder + "\\backup\\" +
                                           folderNameOf(m_plan.serial));
}

std::string Updater::historyFile() const { return m_engine->line.svc.paths.toHost(kHistoryFile); }

// Without a wall clock the times in the record stay empty. The durations of the steps come from
// the loop's clock and do not depend on it.
std::string Updater::now() const {
    return m_options.wallClock ? m_options.wallClock() : std::string();
}

// A cycler in its boot loader cannot tell its serial number, and the reset
// after the flash needs it: it is settled now, before anything is erased.
void Updater::findSerialOfBootLoader() {
    // A number given by the user goes before the one of an earlier run.
    if (!m_options.serial.empty()) {
        m_plan.serial = m_options.serial;
        m_plan.serialSource = SerialSource::Given;
        return;
    }
    const std::string backupRoot =
        m_engine->line.svc.paths.toHost(m_options.programFolder + "\\backup");
    // The newest run with the same model and port name supplies the number. Another cycler may
    // have been attached then, hence the source EarlierRun and the note that asks for a check. The
    // two model codes must equal those that openRunFolder() writes.
    const auto run =
        newestRunOnPort(backupRoot, m_options.model == Model::Helion ? "605" : "628", portName());
    // The serial number then stays empty, and flashAgain() refuses to start until setSerial() has
    // supplied one.
    if (!run) return;
    m_plan.serial = run->serial;
    m_plan.serialSource = SerialSource::EarlierRun;
    m_plan.serialNote = " This serial number is the one of the last " +
                        std::string(modelName(m_options.model)) + " updated on " + portName() +
                        (run->started.empty() ? "" : " (" + run->started + ")") +
                        ": check it against the label on the back of the cycler.";
}

// The order of preference is the set already held in memory, the set named by an unfinished run if
// it can still be read, and the newest set saved for the serial number. An empty m_restoreSource
// means that no protocols go back.
void Updater::chooseRestoreSource() {
    m_restoreSource.clear();
    if (m_saved) {
        m_restoreSource = m_savedRun;
        return;
    }
    m_unreadableSet.clear();
    // Without a number serialFolder() would give the shared "unknown" folder, whose sets could
    // belong to any cycler.
    if (m_plan.serial.empty()) return;
    // The set an unfinished run was to put back belongs on the cycler.
    if (const auto unfinished = readUnfinished(serialFolder());
        unfinished && !unfinished->restoreFrom.empty() && readSavedSet(unfinished->restoreFrom)) {
        m_restoreSource = unfinished->restoreFrom;
        return;
    }
    // There are three results: a set, no set, or an error. The error is kept so that
    // noRestoreReason() can tell an unreadable set from none at all.
    if (const auto found = newestSavedSet(serialFolder())) {
        if (*found)
            m_restoreSource = (*found)->runFolder;
        else
            m_unreadableSet = found->error();
    }
}

std::string Updater::noRestoreReason() const {
    if (!m_unreadableSet.empty()) return m_unreadableSet;
    return "none are saved for serial number " +
           (m_plan.serial.empty() ? std::string("(not given yet)") : m_plan.serial);
}

std::string Updater::restoreStepText() const {
    if (!m_restoreSource.empty())
        return "Restore the protocols saved in " + m_restoreSource + " and read them back";
    return "No protocols will be restored: " + noRestoreReason();
}

// Accepted only in a prepared plan for a cycler in its boot loader, since a running one has told
// its own number. The text becomes part of the reset command, so separators, quotes and line
// breaks are refused, as are an empty text and one of more than 40 bytes. A return of false leaves
// the plan as it was.
bool Updater::setSerial(const std::string& serial) {
    if (m_phase != Phase::Ready || !m_plan.bootMode) return false;
    std::string s = trimmed(serial);
    if (s.empty() || s.size() > 40 || s.find_first_of(",;\"\r\n") != std::string::npos)
        return false;
    // Confirming the proposed number keeps its source and its note; only a different number counts
    // as given by the user.
    if (s != m_plan.serial) {
        m_plan.serial = s;
        m_plan.serialSource = SerialSource::Given;
        m_plan.serialNote.clear();
    }
    m_link.IdentificationFields[2] = m_plan.serial;
    // Another number means another backup folder, so the source, the last step, the counts and the
    // expected time are worked out anew, in this order, as each uses the one before.
    chooseRestoreSource();
    m_plan.steps.back() = restoreStepText();
    countSavedSet(m_restoreSource);
    m_plan.expectedMs =
        m_restoreSource.empty() ? runMs(0, 0, false) : runMs(1, estimatedReadingMs(), true);
    changed();
    return true;
}

// A restore needs a cycler that runs its firmware. A completed run has shown that; otherwise the
// plan must show neither a boot loader nor an unfinished run, unless that run had already written
// the whole firmware.
bool Updater::restoreOffered() const {
    const bool idle = m_phase == Phase::Ready || finished();
    return idle && !m_erased && !m_plan.serial.empty() &&
           (m_phase == Phase::Completed ||
            (!m_plan.bootMode && (!m_plan.unfinished || m_unfinishedFirmwareWritten)));
}

// The folder must exist before the cycler is touched, so failing to make it ends the run through
// fail(). A run description that cannot be written is merely logged.
bool Updater::openRunFolder() {
    const auto made = makeRunFolder(serialFolder());
    if (!made) {
        fail("The folder for this run's protocols could not be made (" + made.error() +
             "). Nothing has been changed.");
        return false;
    }
    const std::string& folder = *made;
    m_backupFolder = folder;
    RunInfo info;
    info.runFolder = folder;
    info.serial = m_plan.serial;
    info.model = m_options.model == Model::Helion ? "605" : "628";
    info.port = portName();
    info.started = m_record.started;
    if (const auto written = writeRunInfo(info); !written)
        addLog("Could not note the run in its folder: " + written.error());
    return true;
}

// Every run (an update, "Flash again", a restore) has a folder of its own
// and one record in the history.
bool Updater::beginRun(RunKind kind) {
    // Set before anything can fail, because fail() leads to boardState() and cyclerLeft(), which
    // both read it.
    m_kind = kind;
    m_record = RunRecord{};
    m_record.kind = kind == RunKind::Update       ? "update"
                    : kind == RunKind::FlashAgain ? "flash again"
                                                  : "restore";
    m_record.started = now();
    m_record.host = m_options.host;
    m_record.user = m_options.user;
    m_record.port = "COM" + std::to_string(m_settings.Port);
    m_record.device = m_options.device;
    m_record.model = modelName(m_options.model);
    m_record.serial = m_plan.serial;
    m_record.firmwareBefore = m_plan.firmware;
    m_record.packageVersion = m_plan.packageVersion;
    // A restore writes no firmware, so its record lists no images.
    if (kind != RunKind::Restore) m_record.images = m_plan.imageDigests;
    // Recording begins before openRunFolder(), so a run that fails there is in the history too.
    m_recording = true;
    m_stepStartedMs = m_engine->line.svc.loop.nowMs();
    m_sectionsLogged = 0;
    m_newFirmware.clear();
    // This flag covers one run: cyclerLeft() and noteUnfinished() read it as "this run altered the
    // cycler". m_erased is not reset here, because it describes the cycler and outlasts the run.
    m_changedCycler = false;
    return openRunFolder();
}

// Reads each image once and hands the flasher those very bytes, so a file that changes on disk
// afterwards does not alter what is sent. Each digest must equal the one in the plan and, where
// there is a checksum file, the one listed there. It has to follow beginRun(), whose record it
// completes or, through fail(), closes.
bool Updater::loadImages() {
    auto& paths = m_engine->line.svc.paths;
    const flash::Model model = m_options.model;
    const std::string folder = std::string(flash::imageFolder(model));
    const fs::path sums = fs::path(paths.toHost(folder)) / "SHA256SUMS";
    std::error_code ec;
    const bool listed = fs::exists(sums, ec);
    const auto sumsRead =
        listed ? platform::readRegularFile(sums.string(), 1024 * 1024) : platform::FileRead{};
    const auto sumsListed = parseSha256Sums(sumsRead.bytes);
    std::map<std::string, std::string> bytes;
    std::vector<ImageRecord> sent;
    std::string differ;
    const auto& images = flash::imageSequence(model);
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string name = images[i].file;
        auto file = platform::readRegularFile(paths.toHost(folder + name), flash::kImageSizeLimit);
        platform::Sha256 h;
        h.update(file.bytes);
        // A file that could not be read gets an empty digest, which the test below refuses even if
        // the plan's digest were empty as well.
        const std::string digest = file.ok() ? h.hexDigest() : std::string();
        std::string want;
        for (const auto& [n, d] : sumsListed)
            if (n == name) want = d;
        const bool planned =
            i < m_plan.imageDigests.size() && m_plan.imageDigests[i].sha256 == digest;
        if (digest.empty() || !planned || (listed && want != digest)) {
            // The loop goes on after a mismatch so that the message names every image concerned.
            differ += (differ.empty() ? "" : ", ") + name;
            continue;
        }
        bytes.emplace(name, std::move(file.bytes));
        sent.push_back({name, digest});
    }
    if (!differ.empty()) {
        fail("The upgrade package changed after the plan was made: " + differ +
             (listed ? " no longer match the plan or the package's checksum file."
                     : " no longer match the plan.") +
             " Nothing has been written to the cycler; make the plan again.");
        return false;
    }
    m_engine->flasher.setImages(std::move(bytes));
    // The record names the digests of the bytes that go out.
    m_record.images = std::move(sent);
    return true;
}

// A step is open while its outcome is empty. Opening the next one closes it as "ok" with the time
// between: opened at 1000 ms and followed at 4500 ms, it gets 3500. The same name again changes
// nothing, which lets FlashStart and FlashWait share one entry, as Reset and ResetWait do.
void Updater::stepRecord(const std::string& name) {
    if (!m_recording) return;
    const int64_t t = m_engine->line.svc.loop.nowMs();
    if (!m_record.steps.empty() && m_record.steps.back().outcome.empty()) {
        if (m_record.steps.back().name == name) return;
        m_record.steps.back().ms = t - m_stepStartedMs;
        m_record.steps.back().outcome = "ok";
    }
    m_record.steps.push_back({name, 0, ""});
    m_stepStartedMs = t;
}

// Closes the record once; a second call finds m_recording false and returns. Callers must have set
// m_outcome and the state flags before, since the message and cyclerLeft() are taken from them.
// What fails in here is logged and does not change the run's outcome.
void Updater::finishRecord(const std::string& outcome) {
    if (!m_recording) return;
    m_recording = false;
    const int64_t t = m_engine->line.svc.loop.nowMs();
    if (!m_record.steps.empty() && m_record.steps.back().outcome.empty()) {
        m_record.steps.back().ms = t - m_stepStartedMs;
        // The step still open takes the end of the run: "ok" after a completed one, otherwise
        // "failed" or "cancelled".
        m_record.steps.back().outcome = outcome == "completed" ? "ok" : outcome;
    }
    m_record.ended = now();
    m_record.outcome = outcome;
    m_record.message = m_outcome;
    m_record.firmwareAfter = m_newFirmware;
    m_record.cyclerLeft = cyclerLeft(outcome);
    m_record.backupFolder = m_backupFolder;
    noteUnfinished(outcome);
    if (const auto appended = appendHistory(historyFile(), m_record); !appended)
        addLog("The run could not be added to the history: " + appended.error());
    // The report lies beside the run folder, under the same path with ".txt" added.
    if (!m_backupFolder.empty()) {
        if (const auto written = writeFileAtomically(m_backupFolder + ".txt", runReport(m_record));
            !written)
            addLog("The run report could not be written: " + written.error());
    }
    // nvx's start screen learns from this note that the cycler on its port
    // waits in its boot loader.
    if (m_options.device.empty()) {
        const std::string note = m_engine->line.svc.paths.toHost(link::kBootLoaderNote);
        std::error_code ec;
        // An erased cycler gets the note and a completed run removes it. Any other end leaves the
        // note as it is, because such a run has not shown that the cycler is whole again.
        if (m_erased) {
            link::handoff::BootLoaderNote n;
            n.port = m_settings.Port;
            n.model = m_options.model == Model::Helion ? link::handoff::ModelCode::Helion
                                                       : link::handoff::ModelCode::Quorva;
            n.serial = m_plan.serial;
            n.backup = m_savedRun;
            (void)writeFileAtomically(note, link::handoff::noteText(n));
        } else if (outcome == "completed") {
            fs::remove(note, ec);
        }
    }
}

// Rebuilds a reading from a set on disk, with the definition of each program, because the
// read-back after the restore is compared with it. The members change only when all files have
// been read, so a failure keeps a set that was loaded before.
platform::Result<void> Updater::loadSavedSet(const SavedSet& set) {
    Reading r;
    r.folders = set.lists.folders;
    r.programs = set.lists.programs;
    r.files = set.lists.files;
    for (size_t i = 0; i < r.folders.size(); ++i) {
        std::vector<std::string> defs;
        for (const auto& file : r.files[i]) {
            const fs::path path = fs::path(set.readingFolder) / r.folders[i] / file;
            auto saved = platform::readFileBytes(path.string(), protocols::kSavedProgramLimit);
            if (!saved) return platform::failure(saved.error());
            defs.push_back(std::move(*saved));
        }
        r.definitions.push_back(std::move(defs));
    }
    m_saved = std::move(r);
    // m_savedFolder holds the files that the restore works from; m_savedRun is the run folder
    // around it, which the messages and records name.
    m_savedFolder = set.readingFolder;
    m_savedRun = set.runFolder;
    return {};
}

std::string Updater::savedSummary() const {
    if (!m_saved) return "";
    size_t programs = 0;
    for (const auto& p : m_saved->programs) programs += p.size();
    return std::to_string(m_saved->folders.size()) + " folders and " + std::to_string(programs) +
           " protocols";
}

void Updater::start(RunChoices choices) {
    if (m_phase != Phase::Ready) return;
    // Outside the advanced mode the caller's choices give way to the defaults.
    if (!m_options.advancedMode) choices = RunChoices{};
    m_choices = choices;
    // What such a cycler holds is not to be saved, so the run becomes a "Flash again". This comes
    // before beginRun() because flashAgain() opens its own record.
    if (m_plan.bootMode || m_plan.unfinished) {
        flashAgain();
        return;
    }
    m_phase = Phase::Running;
    m_cancelRequested = false;
    m_progress = 0;
    m_doneBeforeFlashMs = 0;
    // When beginRun() or loadImages() returns false it has already ended the run through fail(),
    // so nothing is left to do.
    if (!beginRun(RunKind::Update)) return;
    if (!loadImages()) return;
    if (m_choices.saveAndRestore) {
        setStep(Step::SaveFirst, "Saving the cycler's protocols...");
    } else {
        // The plan's time counts three readings and a restore. None of them takes place here, so
        // the total is worked out again.
        m_totalMs = runMs(0, 0, false);
        setStep(Step::FlashStart, "Erasing the flash...");
    }
    // The work is done in tick(); this method returns with the first step merely set.
    m_stepTimer.start();
}

// Writes the firmware without saving what the cycler holds. It starts from a prepared plan or
// after a run that left the cycler erased, which is why the phase may be Failed or Cancelled here.
void Updater::flashAgain() {
    if (m_phase == Phase::Running) return;
    if (m_phase != Phase::Ready && !m_flashAgainOffered) return;
    if (m_plan.serial.empty()) {
        // The reset after the flash needs it; asking afterwards would leave
        // the cycler in its boot loader with nothing to answer.
        m_outcome =
            "The cycler's serial number is needed before its flash is erased: it is on the label "
            "on the "
            "back of the cycler. Nothing has been changed.";
        addLog(m_outcome);
        return;
    }
    m_phase = Phase::Running;
    m_flashAgainOffered = false;
    m_cancelRequested = false;
    m_engineCancelled = false;
    m_progress = 0;
    m_doneBeforeFlashMs = 0;
    if (!beginRun(RunKind::FlashAgain)) return;
    if (!loadImages()) return;
    // The protocols of this run, else the newest complete set saved for this
    // serial number in an earlier run.
    if (!m_saved) {
        chooseRestoreSource();
        if (!m_restoreSource.empty()) {
            const auto set = readSavedSet(m_restoreSource);
            const platform::Result<void> loaded =
                set ? loadSavedSet(*set) : platform::Result<void>(platform::failure(set.error()));
            // An unreadable set does not stop the flash, since the cycler needs its firmware in
            // any case. The source is cleared and the reason kept for the log and the final
            // message.
            if (!loaded) {
                m_unreadableSet = "the protocol set saved in " + m_restoreSource +
                                  " cannot be read: " + loaded.error();
                addLog("The protocols saved in " + m_restoreSource +
                       " cannot be restored: " + loaded.error());
                m_restoreSource.clear();
            }
        }
    }
    if (m_saved) countReading(*m_saved);
    // The measured time of an earlier reading is preferred to the computed one. The single reading
    // is the one that checks the restore.
    m_totalMs = m_saved ? runMs(1, m_saveMs > 0 ? m_saveMs : estimatedReadingMs(), true)
                        : runMs(0, 0, false);
    addLog("Flashing again: the flash initialisation and every image, without a protocol save; " +
           (m_saved ? "then the protocols saved in " + m_savedRun + " are restored."
                    : "no protocols will be restored (" + noRestoreReason() + ")."));
    setStep(Step::FlashStart, "Erasing the flash...");
    m_stepTimer.start();
}

// Puts a saved set back without touching the firmware: the run begins at Step::Restore and passes
// through the same read-back as an update. The set is loaded before the run is opened, so an
// unreadable one leaves the phase alone and adds no record to the history.
bool Updater::restoreFrom(const std::string& runFolder) {
    if (!restoreOffered()) return false;
    const auto set = readSavedSet(runFolder);
    if (!set) {
        m_outcome = "The protocols in " + runFolder + " cannot be restored: " + set.error() +
                    ". Nothing has been changed.";
        addLog(m_outcome);
        changed();
        return false;
    }
    // A set of another serial number is allowed, with a note in the log. A set that names no
    // serial number gives no note.
    if (!set->serial.empty() && set->serial != m_plan.serial)
        addLog("Note: " + runFolder + " holds the protocols of serial number " + set->serial +
               "; they are restored into " + m_plan.serial + ".");
    if (const auto loaded = loadSavedSet(*set); !loaded) {
        m_outcome = "The protocols in " + runFolder + " cannot be restored: " + loaded.error() +
                    ". Nothing has been changed.";
        addLog(m_outcome);
        changed();
        return false;
    }
    m_phase = Phase::Running;
    m_flashAgainOffered = false;
    m_cancelRequested = false;
    m_progress = 0;
    m_doneBeforeFlashMs = m_plan.flashMs + kRestartWaitMs;
    countReading(*m_saved);
    m_totalMs = m_doneBeforeFlashMs +
                protocols::Restore::restoreMs(m_plan.protocolFolders, m_plan.protocolPrograms) +
                (m_saveMs > 0 ? m_saveMs : estimatedReadingMs());
    m_newFirmware = m_plan.firmware;
    if (!beginRun(RunKind::Restore)) return false;
    // beginRun() has cleared this field. A restore leaves the firmware as it was, so the record
    // shows the same version before and after.
    m_newFirmware = m_plan.firmware;
    setStep(Step::Restore, "Restoring the protocols saved in " + m_savedRun + "...");
    m_stepTimer.start();
    return true;
}

// Only the flash wait is ended at once, because the engine then goes on working between the ticks.
// In the other steps the work is done inside tick(), which looks at the request before it begins
// the next piece.
void Updater::cancel() {
    if (m_phase != Phase::Running) return;
    m_cancelRequested = true;
    addLog("Cancel requested.");
    if (m_step == Step::FlashWait) {
        m_engine->flasher.CancelUpgrade();
        m_engine->connection.Command11_Click();
        finishCancelled();
    }
}

// Keeps the step, its entry in the record, the text shown and the log together, so steps should be
// changed through here. An empty text, as for Step::Done, leaves the previous one standing. The
// work of the new step begins with the next tick.
void Updater::setStep(Step s, const std::string& text) {
    m_step = s;
    switch (s) {
        case Step::SaveFirst:
            stepRecord("save protocols (first reading)");
            break;
        case Step::SaveCheck:
            stepRecord("save protocols (second reading)");
            break;
        case Step::SaveThird:
            stepRecord("save protocols (third reading)");
            break;
        case Step::FlashStart:
        case Step::FlashWait:
            stepRecord("flash initialisation (erase)");
            break;
        case Step::Reset:
        case Step::ResetWait:
            stepRecord("reset");
            break;
        case Step::Reidentify:
            stepRecord("check that the cycler runs");
            break;
        case Step::Restore:
            stepRecord("restore protocols");
            break;
        case Step::ReadBack:
            stepRecord("read the protocols back");
            break;
        default:
            break;
    }
    if (!text.empty()) {
        m_stepText = text;
        addLog(text);
    }
    changed();
}

// Tells what state the cycler is in after a failed or cancelled run. The order of the tests
// matters: an erased flash outweighs the rest, then comes a confirmed firmware, then a restore
// that was sent. Only when none of these holds may the text say plainly that the firmware has not
// been changed.
std::string Updater::boardState() const {
    std::string where;
    if (!m_savedRun.empty()) where = " The cycler's protocols are saved in " + m_savedRun + ".";
    if (m_erased)
        return " The erase command has been sent to the cycler, so its flash is erased (or may "
               "be, if the command did not arrive): it is left in its boot loader until its "
               "firmware is written again. Use \"Flash again\" (or start the update again)" +
               (m_savedRun.empty() ? std::string(".")
                                   : std::string(": it restores them afterwards.")) +
               where;
    if (m_flashConfirmed) {
        // Say what is known, and no more.
        std::string known =
            " The new firmware was written and every section confirmed by the cycler";
        known += m_running ? (m_newFirmware.empty()
                                  ? std::string(", and the cycler runs it.")
                                  : ", and the cycler runs it (firmware " + m_newFirmware + ").")
                           : "; whether the cycler runs it could not be checked.";
        if (m_saved) {
            known +=
                m_restoreSent
                    ? " The protocols were sent back to it, but the restore could not be confirmed."
                    : " The protocols have not been restored.";
            known +=
                " Start the update again: it writes the firmware again and restores the "
                "protocols saved in " +
                m_savedRun +
                " (once the cycler runs, \"Restore protocols from a backup...\" with that "
                "folder does the same).";
            return known;
        }
        return known + where;
    }
    if (m_kind == RunKind::Restore && m_restoreSent)
        return " The cycler's firmware has not been changed; the protocols were sent back only in "
               "part, or could not be confirmed. Restore them again from " +
               m_savedRun + " (\"Restore protocols from a backup...\", or start the update again).";
    return " The cycler's firmware has not been changed." + where;
}

// The timer and the engine are stopped before anything else, so nothing more is sent while the end
// is put into words. Callers give the bare reason; the loss of the line and the state of the
// cycler are added here.
void Updater::fail(const std::string& why) {
    m_stepTimer.stop();
    m_engine->flasher.CancelUpgrade();
    m_engine->connection.Command11_Click();
    m_phase = Phase::Failed;
    // "Flash again" is offered when the flash is erased, because it is then the way out of the
    // boot loader.
    m_flashAgainOffered = m_erased;
    const std::string lost = lineLost();
    m_outcome = why;
    // The search matches the wording that tick() and identify() use for a lost line. If those
    // texts change, this has to follow, or the loss is told twice.
    if (!lost.empty() && why.find("connection to the cycler was lost") == std::string::npos)
        m_outcome += " The connection to the cycler was lost (" + portName() + ": " + lost + ").";
    m_outcome += boardState();
    m_stepText = "The update failed.";
    // The record is on disk before anyone hears of the end, so a question
    // that follows (or a signal while it is up) cannot lose it.
    finishRecord("failed");
    addLog(m_outcome);
}

// Unlike fail(), this does not stop the engine, so cancel() and tick() do that before they call
// it.
void Updater::finishCancelled() {
    m_stepTimer.stop();
    m_phase = Phase::Cancelled;
    m_flashAgainOffered = m_erased;
    m_outcome = "The update was cancelled." + boardState();
    m_stepText = "Cancelled.";
    finishRecord("cancelled");
    addLog(m_outcome);
}

// The accepted reading of the protocols: noted in the run folder, so that
// a later "Flash again" or a restore finds a complete, checked set.
bool Updater::acceptReading(const std::string& folder) {
    // folder is "first" or "second", the reading that another one has confirmed. Any other name
    // would pick the first reading.
    const Reading& reading = folder == "second" ? *m_secondReading : *m_firstReading;
    size_t programs = 0;
    for (const auto& p : reading.programs) programs += p.size();
    // A cycler that held programs when it was last saved and lists none now
    // has lost them (an erase, a restore cut short by another program): its
    // empty list is not its protocols, and the update would put it back.
    if (programs == 0) {
        const auto found = newestSavedSet(serialFolder());
        const SavedSet* kept = found && *found ? &found->value() : nullptr;
        // This run's own folder does not count as an earlier save, and a kept set without programs
        // does not show that the cycler ever held some.
        if (kept && kept->runFolder != m_backupFolder && kept->lists.programCount() > 0) {
            fail("The cycler lists no protocols, but " +
                 std::to_string(kept->lists.programCount()) + " protocols in " +
                 std::to_string(kept->lists.folders.size()) + " folders were saved from it in " +
                 kept->runFolder +
                 ". The update has been stopped before the erase. If they belong on the cycler, "
                 "put them back first (\"Restore protocols from a backup...\", " +
                 kept->runFolder +
                 "); if they were removed on purpose, update without the protocols (advanced "
                 "mode).");
            return false;
        }
    }
    // From here on the protocols count as saved. The files stay where that reading put them, so
    // m_savedFolder ends in "/second" when the second reading agreed with the third.
    m_saved = reading;
    m_savedFolder = m_backupFolder + "/" + folder;
    m_savedRun = m_backupFolder;
    m_restoreSource = m_savedRun;
    SavedSet set;
    set.runFolder = m_backupFolder;
    set.readingFolder = m_savedFolder;
    set.serial = m_plan.serial;
    set.started = m_record.started;
    set.lists.folders = m_saved->folders;
    set.lists.programs = m_saved->programs;
    set.lists.files = m_saved->files;
    // The update goes on without the list, because this run restores from the lists in memory and
    // the files already stored. A later run finds the set through it.
    if (const auto written = writeSavedSet(set); !written)
        addLog("The list of the saved protocols could not be written: " + written.error());
    m_record.foldersSaved = static_cast<int>(m_saved->folders.size());
    m_record.programsSaved = static_cast<int>(set.lists.programCount());
    return true;
}

// The tests go from worst to best, and the first that holds decides. An update whose restore was
// sent but failed is changed, not erased and running, so it gives "running, protocols not
// confirmed". A restore run skips the test of m_running, which is set only by the check after a
// reset.
std::string Updater::cyclerLeft(const std::string& outcome) const {
    if (!m_changedCycler) return "unchanged";
    if (m_erased) return "boot loader";
    if (m_kind != RunKind::Restore && !m_running) return "firmware written, not seen running";
    if (outcome != "completed" && m_restoreSent) return "running, protocols not confirmed";
    if (outcome != "completed" && m_saved) return "running, protocols not restored";
    return "running";
}

// A run that changed the cycler and did not finish leaves a note under its
// serial number: the next run must not take what the cycler holds for its
// protocols. A completed run removes it.
void Updater::noteUnfinished(const std::string& outcome) {
    // Without a serial number there is no folder that belongs to this cycler alone, so no note is
    // left.
    if (m_plan.serial.empty()) return;
    const std::string folder = serialFolder();
    if (outcome == "completed") {
        clearUnfinished(folder);
        return;
    }
    // A run that ended before it altered the cycler leaves an earlier note in force.
    if (!m_changedCycler) return;
    UnfinishedRun run;
    run.runFolder = m_backupFolder;
    // If this run had no set of its own, the source of the earlier note is carried over, so
    // several failed tries in a row still lead back to the set saved before the first erase.
    run.restoreFrom = m_savedRun;
    if (run.restoreFrom.empty())
        if (const auto earlier = readUnfinished(folder)) run.restoreFrom = earlier->restoreFrom;
    // True when the cycler holds a whole firmware: confirmed in this run, left alone by a restore,
    // or known from the earlier unfinished run. prepare() reads the value back, and
    // restoreOffered() then allows a restore without another flash.
    run.firmwareWritten = !m_erased && (m_flashConfirmed || m_kind == RunKind::Restore ||
                                        m_unfinishedFirmwareWritten);
    if (const auto written = writeUnfinished(folder, run); !written)
        addLog("The note that this run did not finish could not be written: " + written.error());
}

// Makes one complete reading into a folder of its own, both for the save and for the read-back.
// The engine stores the files and fills m_lists; the definitions are then read from the disk, so
// what is compared later is what was really stored.
platform::Result<Updater::Reading> Updater::saveInto(const std::string& folder) {
    auto& e = *m_engine;
    std::error_code ec;
    fs::create_directories(folder, ec);
    e.backup.setBaseFolder(folder);
    // Cleared so that the text in a failure message comes from this reading and not from something
    // before it.
    m_lastNotice.reset();
    const int64_t started = e.line.svc.loop.nowMs();
    e.connection.ConnectLink();
    e.backup.SavePrograms();
    // The longest reading so far is kept, so a quick one does not shorten the estimates.
    m_saveMs = std::max<int64_t>(m_saveMs, e.line.svc.loop.nowMs() - started);
    if (!m_link.ProtocolsSaved) {
        return platform::failure("The cycler's protocols could not be saved: " +
                                 platform::cp1252ToUtf8(lastNoticeText()));
    }
    // What was read, with each program's definition as it stands in its file.
    Reading r;
    r.folders = m_lists.FolderNames;
    r.programs = m_lists.ProgramNames;
    r.files = m_lists.ProgramFileNames;
    for (size_t i = 0; i < m_lists.FolderNames.size(); ++i) {
        std::vector<std::string> defs;
        for (size_t j = 0; j < m_lists.ProgramNames[i].size(); ++j) {
            const std::string& file =
                j < m_lists.ProgramFileNames[i].size() ? m_lists.ProgramFileNames[i][j] : "";
            const fs::path path = fs::path(folder) / m_lists.FolderNames[i] / file;
            // A program without a file name fails just like one whose file cannot be read: a set
            // that lacks a definition could not be restored in full.
            auto saved = file.empty() ? platform::Result<std::string>(platform::failure(""))
                                      : platform::readFileBytes(path.string(),
                                                                protocols::kSavedProgramLimit);
            if (!saved) {
                return platform::failure("The protocol \"" + m_lists.ProgramNames[i][j] +
                                         "\" of folder \"" + m_lists.FolderNames[i] +
                                         "\" could not be stored on disk.");
            }
            defs.push_back(std::move(*saved));
        }
        r.definitions.push_back(std::move(defs));
    }
    return r;
}

// One pass of the run. It looks for reasons to stop and then does the work of the current step,
// which chooses the next one through setStep(). Since the next step waits for another tick, a lost
// line or a cancel request is noticed between any two steps.
void Updater::tick() {
    auto& e = *m_engine;
    auto& loop = e.line.svc.loop;
    if (m_phase != Phase::Running) {
        m_stepTimer.stop();
        return;
    }
    // A port whose device went away (a cable or adapter pulled) ends the
    // run at once; nothing that follows could reach the cycler.
    if (const std::string lost = lineLost(); !lost.empty())
        return fail("The connection to the cycler was lost (" + portName() + ": " + lost +
                    "). Check the cable and that the cycler is switched on.");
    // FlashWait is left out because cancel() ends that step itself.
    if (m_cancelRequested && m_step != Step::FlashWait) {
        e.flasher.CancelUpgrade();
        e.connection.Command11_Click();
        finishCancelled();
        return;
    }
    switch (m_step) {
        case Step::SaveFirst: {
            const auto reading = saveInto(m_backupFolder + "/first");
            if (!reading) return fail(reading.error());
            // Kept for comparison only; a reading becomes m_saved through acceptReading() once
            // another one agrees with it.
            m_firstReading = *reading;
            m_doneBeforeFlashMs += m_saveMs;
            // The first reading, timed, times the other two.
            countReading(*reading);
            m_totalMs = runMs(3, m_saveMs, true);
            setStep(Step::SaveCheck, "Reading the protocols a second time to check them...");
            break;
        }
        case Step::SaveCheck: {
            const auto reading = saveInto(m_backupFolder + "/second");
            if (!reading) return fail(reading.error());
            m_secondReading = *reading;
            m_doneBeforeFlashMs += m_saveMs;
            // Two equal readings are demanded because the erase that follows destroys the cycler's
            // own copy.
            if (*m_firstReading == *m_secondReading) {
                if (!acceptReading("first")) return;
            } else {
                setStep(Step::SaveThird,
                        "The two readings differ; reading the protocols a third time...");
                // Leaves the case here, since the erase must not become the next step while no
                // reading has been accepted.
                break;
            }
            addLog("Saved " + savedSummary() + " in " + m_savedRun + "; both readings agree.");
            setStep(Step::FlashStart, "Erasing the flash...");
            break;
        }
        case Step::SaveThird: {
            const auto reading = saveInto(m_backupFolder + "/third");
            if (!reading) return fail(reading.error());
            m_doneBeforeFlashMs += m_saveMs;
            // Two alike out of three are enough. The earlier of the two is accepted, so the set is
            // recorded under "first" or "second", the names acceptReading() knows.
            if (*reading == *m_firstReading) {
                if (!acceptReading("first")) return;
            } else if (*reading == *m_secondReading) {
                if (!acceptReading("second")) return;
            } else {
                return fail(
                    "The cycler's protocols read differently each of three times (a noisy line?), "
                    "so they could "
                    "not be saved reliably. The readings are in " +
                    m_backupFolder + ".");
            }
            addLog("Saved " + savedSummary() + " in " + m_savedRun +
                   "; two of three readings agree.");
            setStep(Step::FlashStart, "Erasing the flash...");
            break;
        }
        case Step::FlashStart: {
            // Cleared before InitSend(), which may stop the run through runCancelled() before it
            // returns; the flag is read straight after the call.
            m_engineCancelled = false;
            m_lastImageLogged = 0;
            m_flashStartMs = loop.nowMs();
            m_flashStarted = true;
            // These flags describe the flash that begins now. Left over from an earlier run, they
            // would make boardState() report a firmware as confirmed that has just been erased.
            m_flashConfirmed = m_running = m_restoreSent = false;
            e.flasher.setRunBySequencer(true);
            m_link.FlashInitState = 1;
            m_link.ImageIndex = 0;
            // Emptied so that the first notice of this flash becomes the cause given in a failure.
            m_cause.clear();
            e.flasher.InitSend();
            if (m_engineCancelled)
                return fail("The flash could not be started: " + platform::cp1252ToUtf8(m_cause));
            setStep(Step::FlashWait, "Flash initialisation: erasing the cycler's flash...");
            break;
        }
        case Step::FlashWait: {
            // Looked at before the cancel test, so that a run which the engine stopped after the
            // erase is reported as erased, and noteUnfinished() leaves its note.
            if (m_link.FlashInitState >= 4) m_erased = m_changedCycler = true;
            if (m_engineCancelled) {
                return fail("Writing the firmware failed: " + platform::cp1252ToUtf8(m_cause));
            }
            const auto& images = flash::imageSequence(m_options.model);
            // A section is confirmed only when the cycler's reply to its
            // last record has arrived.
            const int confirmed =
                std::min<int>(e.flasher.confirmedSections(), static_cast<int>(images.size()));
            // More than one section may have been confirmed since the last tick, so the loop
            // catches up one at a time. m_sectionsLogged is also the count that the final test
            // compares with the number of images.
            for (; m_sectionsLogged < confirmed; ++m_sectionsLogged) {
                if (static_cast<size_t>(m_sectionsLogged) < m_record.images.size())
                    m_record.images[static_cast<size_t>(m_sectionsLogged)].confirmed = true;
                addLog(std::string("Section ") +
                       images[static_cast<size_t>(m_sectionsLogged)].section +
                       " confirmed by the cycler.");
            }
            // While image n streams, the dispatcher already points at n + 1.
            const int k = m_link.ImageIndex - 1;
            // m_lastImageLogged keeps an image from being logged again at each tick. With
            // ImageIndex at 3, k is 2 and images[1] is the file being written.
            if (m_link.FlashInitState == 5 && k >= 1 && k <= static_cast<int>(images.size()) &&
                k != m_lastImageLogged && m_link.Streaming) {
                m_lastImageLogged = k;
                m_stepText = "Writing image " + std::to_string(k) + " of " +
                             std::to_string(images.size()) + " (" + images[k - 1].file + ")...";
                addLog(m_stepText);
                stepRecord(std::string("write ") + images[k - 1].file);
            }
            // FlashStart sets these same index and state values, so they do not prove by
            // themselves that anything was written. The count of confirmed sections decides, and
            // fewer than the number of images is a failure.
            if (m_link.ImageIndex == 0 && m_link.FlashInitState == 1 && !m_link.Streaming) {
                if (m_sectionsLogged < static_cast<int>(images.size()))
                    return fail("Writing the firmware failed: the cycler confirmed only " +
                                std::to_string(m_sectionsLogged) + " of " +
                                std::to_string(images.size()) + " sections.");
                addLog("Every image has been written and confirmed.");
                // A complete firmware: the cycler starts it after the reset.
                m_flashConfirmed = true;
                m_erased = false;
                setStep(Step::Reset, "Resetting the cycler...");
            }
            break;
        }
        case Step::Reset: {
            e.cycler.ResetCycler();
            // The wait is spread over ticks instead of being slept through, so a cancel request or
            // a lost line is still noticed while the cycler restarts.
            m_waitUntil = loop.nowMs() + kRestartWaitMs;
            setStep(Step::ResetWait, "Waiting for the cycler to restart...");
            break;
        }
        case Step::ResetWait:
            if (loop.nowMs() >= m_waitUntil)
                setStep(Step::Reidentify, "Checking that the cycler runs...");
            break;
        case Step::Reidentify: {
            // A cycler still starting up may say nothing for a while: only
            // the number of asks and the time bound end the wait.
            const auto identified = identify(kIdentifyAsks);
            // identify() succeeds for a cycler in its boot loader too, so BootMode has to be
            // tested as well.
            if (!identified || m_link.BootMode) {
                // The boot loader answering is the one thing that shows the
                // new firmware does not run.
                if (m_link.BootMode) m_erased = true;
                return fail(
                    "After the reset the cycler did not identify itself as a running " +
                    std::string(modelName(m_options.model)) +
                    (m_link.BootMode ? " (it is in its boot loader)." : ": " + identified.error()));
            }
            // It runs its new firmware now.
            m_erased = false;
            m_running = true;
            const std::string& text = m_link.Identification;
            // The fourth field is cut out as in prepare(). Both places must read it alike, because
            // the final message compares the two versions.
            size_t commas = 0, i = 0;
            for (; i < text.size() && commas < 3; ++i)
                if (text[i] == ',') ++commas;
            if (commas == 3) m_newFirmware = trimmed(text.substr(i));
            addLog("The cycler runs again" + (m_newFirmware.empty()
                                                  ? std::string(".")
                                                  : ", firmware " + m_newFirmware + "."));
            // Without a saved set there is nothing to send or to read back, so the run goes
            // straight to its end.
            if (m_saved) {
                setStep(Step::Restore, "Restoring the protocols...");
            } else {
                setStep(Step::Done, "");
            }
            break;
        }
        case Step::Restore: {
            // The restore works from the accepted reading's lists and files.
            e.backup.setBaseFolder(m_savedFolder);
            // m_lists may hold another reading, or none when the set came from the disk, so it is
            // filled again from the accepted one.
            m_lists.FolderNames = m_saved->folders;
            m_lists.ProgramNames = m_saved->programs;
            m_lists.FolderCount = static_cast<int32_t>(m_saved->folders.size());
            m_lists.ProgramFileNames = m_saved->files;
            // Set by hand because no save need have taken place before, as in "Flash again" or a
            // restore from a backup.
            m_link.ProtocolsSaved = true;
            // Success is judged by the last notice, so a ProtocolsRestored left from an earlier
            // restore must not be there to be found.
            m_lastNotice.reset();
            // Set before the restore is sent, so one that breaks off halfway still counts as
            // having changed the cycler.
            m_restoreSent = m_changedCycler = true;
            e.restore.Command2_Click();
            if (!lastNoticeWas(link::Event::ProtocolsRestored))
                return fail("Restoring the protocols failed: " +
                            platform::cp1252ToUtf8(lastNoticeText()));
            setStep(Step::ReadBack, "Reading the protocols back to check them...");
            break;
        }
        case Step::ReadBack: {
            const auto reading = saveInto(m_backupFolder + "/readback");
            if (!reading)
                return fail("The restored protocols could not be read back: " + reading.error());
            // Sending the protocols is not enough: they must read back equal to the saved set
            // before the record counts them as restored.
            if (!(*reading == *m_saved)) {
                return fail("The protocols read back from the cycler differ from the saved ones.");
            }
            m_record.foldersRestored = static_cast<int>(m_saved->folders.size());
            m_record.programsRestored = 0;
            for (const auto& p : m_saved->programs)
                m_record.programsRestored += static_cast<int>(p.size());
            m_record.restoredFrom = m_savedRun;
            addLog("Restored and verified " + savedSummary() + " from " + m_savedRun + ".");
            setStep(Step::Done, "");
            break;
        }
        // The outcome is put together before finishRecord(), which copies it into the record, and
        // is logged only afterwards.
        case Step::Done: {
            m_stepTimer.stop();
            e.connection.Command11_Click();
            m_phase = Phase::Completed;
            // Progress reaches 1.0 only here; updateProgress() stops at 0.99.
            m_progress = 1.0;
            if (m_kind == RunKind::Restore) {
                m_outcome = "Protocols restored from " + m_savedRun +
                            " and verified: " + savedSummary() + ".";
                m_stepText = "Protocols restored.";
            } else {
                m_outcome = "Update complete.";
                if (!m_plan.firmware.empty() || !m_newFirmware.empty()) {
                    m_outcome += " Firmware " +
                                 (m_plan.firmware.empty() ? std::string("?") : m_plan.firmware) +
                                 " -> " +
                                 (m_newFirmware.empty() ? std::string("?") : m_newFirmware);
                    if (m_plan.firmware == m_newFirmware)
                        m_outcome +=
                            " (unchanged: the cycler reports the version it had before the update)";
                    m_outcome += ".";
                }
                m_outcome += " Package version " + m_plan.packageVersion + ".";
                // A saved set may be empty. The restored counts are then 0 + 0, and the message
                // says that there was nothing to restore.
                if (m_saved && m_record.foldersRestored + m_record.programsRestored > 0)
                    m_outcome += " Protocols restored from " + m_savedRun +
                                 " and verified: " + savedSummary() + " read back alike.";
                else if (m_saved)
                    m_outcome += " The cycler had no protocols to restore (" + m_savedRun +
                                 " holds none; 0 folders and 0 protocols read back).";
                else if (m_kind == RunKind::FlashAgain || m_plan.bootMode)
                    m_outcome += " The firmware was written again; no protocols restored (" +
                                 noRestoreReason() + ").";
                else
                    m_outcome +=
                        " The protocols were left out of this update; no protocols restored.";
                m_stepText = "Update complete.";
            }
            finishRecord("completed");
            addLog(m_outcome);
            // Returns without the updates below, as the run is over and addLog() has already
            // announced the change.
            return;
        }
        case Step::None:
            break;
    }
    updateProgress();
    changed();
}

// index counts from zero and must lie within m_imageRecords. The sum has to stay the same as the
// term for one image in flashScheduleMs().
int64_t Updater::imageScheduleMs(int index) const {
    return kPerImageMs + kRecordMs * (m_imageRecords[static_cast<size_t>(index)] + 1) + kReentryMs;
}

// Tells how much of the planned time is behind the run. Apart from the erase it goes by the step
// and the records sent rather than by the clock, so a stalled step does not move the progress.
int64_t Updater::scheduleDoneMs() const {
    switch (m_step) {
        case Step::None:
        case Step::SaveFirst:
        case Step::SaveCheck:
        case Step::SaveThird:
        case Step::FlashStart:
            return m_doneBeforeFlashMs;
        case Step::FlashWait: {
            int64_t done = m_doneBeforeFlashMs;
            // During the erase the clock is used, but no more than kFlashInitMs is counted, so a
            // slow erase does not eat into the share of the images.
            if (m_link.FlashInitState < 5) {
                return done + std::min<int64_t>(kFlashInitMs,
                                                m_engine->line.svc.loop.nowMs() - m_flashStartMs);
            }
            done += kFlashInitMs;
            const int k = m_link.ImageIndex;
            for (int i = 0; i + 1 < k && i < static_cast<int>(m_imageRecords.size()); ++i)
                done += imageScheduleMs(i);
            if (k >= 1 && k <= static_cast<int>(m_imageRecords.size()) && m_link.RecordCounter)
                done += kPerImageMs +
                        kRecordMs * std::min(*m_link.RecordCounter, m_imageRecords[k - 1] + 1);
            return done;
        }
        default:
            break;
    }
    int64_t done = m_doneBeforeFlashMs + m_plan.flashMs;
    // These comparisons rely on the Step enumerators being declared in the order in which a run
    // passes through them.
    if (m_step >= Step::Reidentify) done += kRestartWaitMs;
    if (m_step >= Step::ReadBack) done += m_saveMs / 2;
    return done;
}

void Updater::updateProgress() {
    // Without a total there is nothing to divide by, and the progress stays as it is.
    if (m_totalMs <= 0) return;
    const double p = std::clamp(
        static_cast<double>(scheduleDoneMs()) / static_cast<double>(m_totalMs), 0.0, 0.99);
    // The total can grow during a run, for instance after the first timed reading, which would
    // lower p. Taking the larger value keeps the progress from going backwards.
    m_progress = std::max(m_progress, p);
}

// At a progress of 0.25 and a total of 120000 ms, 90000 ms remain. A prepared plan gives its whole
// expected time, and the other phases give 0.
int64_t Updater::remainingMs() const {
    if (m_phase != Phase::Running) return m_phase == Phase::Ready ? m_plan.expectedMs : 0;
    return std::max<int64_t>(
        0, static_cast<int64_t>((1.0 - m_progress) * static_cast<double>(m_totalMs)));
}

}  // namespace nvx::updater
