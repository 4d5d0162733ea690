// Kermit send and receive: settings, start, the 100 ms poll with its
// statistics, the series of archives, the Cancel buttons and the closing
// of the status screen. See KermitTransfer.h for the shape of it.
#include "bivex/KermitTransfer.h"

#include <algorithm>
#include <filesystem>

#include "platform/Text.h"
#include "platform/transfer/Engine.h"

namespace nvx::bivex {

using ui::Buttons;
using ui::Icon;

int64_t roundHalfEven(int64_t num, int64_t den) {
    int64_t q = num / den;
    int64_t r = num % den;
    if (r < 0) {  // floor division, so the remainder is never negative
        q -= 1;
        r += den;
    }
    const int64_t twice = 2 * r;
    if (twice > den || (twice == den && (q % 2 != 0))) q += 1;
    return q;
}

int32_t lineSpeedFactor(int32_t speed) { return static_cast<int32_t>(roundHalfEven(speed, 1000)); }

int32_t percentDone(int32_t bytes, int32_t total) {
    if (total < 1) return 0;
    // 64-bit: bytes * 100 overflows 32 bits from about 21 MB on.
    const int64_t p = roundHalfEven(static_cast<int64_t>(bytes) * 100, total);
    return static_cast<int32_t>(std::clamp<int64_t>(p, 0, 100));
}

std::string KermitTransfer::nextArchive() const {
    const auto& f = m_rec.flags;
    if (f.BivexFrontEnd106 && f.SentFileCount >= 0 && f.SentFileCount < 6)
        return kSeriesArchives[static_cast<size_t>(f.SentFileCount)];
    return kSingleArchive;
}

void KermitTransfer::loadForm7() {
    if (form7.screen.loaded) return;
    form7.screen.loaded = true;
    form7.Text1.text = kSingleArchive;
    form7.screen.touch();
}

namespace {
// Unloading a screen puts its controls back to their design; the revision
// keeps counting so a window still sees the change.
template <typename Model>
void unload(Model& m) {
    const uint64_t revision = m.screen.revision;
    m = Model{};
    m.screen.revision = revision + 1;
}
}  // namespace

void KermitTransfer::unloadForm7() { unload(form7); }

void KermitTransfer::showForm7() {
    loadForm7();
    // The box only tells the user what Begin will send: the folder the
    // search found and the next archive.
    form7.Text1.text = m_rec.found.BivexFolder + nextArchive();
    form7.screen.visible = true;
    form7.screen.touch();
}

void KermitTransfer::showForm8() {
    form8.screen.loaded = true;
    form8.screen.visible = true;
    form8.screen.touch();
}

void KermitTransfer::unloadForm8() { unload(form8); }

void KermitTransfer::showTransferStat() {
    auto& t = transferStat;
    if (!t.screen.loaded) {
        t.screen.loaded = true;
        if (!m_rec.flags.BivexFrontEnd106) t.Text1.visible = false;
    }
    t.screen.visible = true;
    t.screen.touch();
}

void KermitTransfer::handSettings(const char* logFile) {
    auto& s = m_rec.settings;
    auto& k = m_svc.kermit;
    auto& f = m_rec.flags;
    const int port = s.Port;
    f.TransferState = k.ComSetKermitImage(port, s.K_Image ? 1 : 0);
    f.TransferState = k.ComSetKermitQuote(port, s.K_Quote8Bit);
    f.TransferState = k.ComSetKermitWinsize(port, s.K_Windows);
    f.TransferState = k.ComSetKermitLongsize(port, s.K_PacketLength == 94 ? 0 : s.K_PacketLength);
    f.TransferState = k.ComSetKermitChktype(port, s.K_Checksum);
    // The read-backs seed the two newest rate samples; the two older ones
    // keep what the previous transfer left there.
    m_rates[2] = k.ComGetKermitImage(port);
    m_rates[3] = k.ComGetKermitQuote(port);
    if (s.Debug) k.ComSetKermitDebugFile(port, logFile);
}

void KermitTransfer::startPoll() {
    auto& f = m_rec.flags;
    showTransferStat();
    transferStat.ProgressBar1.value = 0;
    m_sampleSec = m_svc.loop.nowMs() / 1000;
    m_sampleBytes = 0;
    f.TransferRunning = 1;
    f.TransferState = 5;
}

void KermitTransfer::takeRateSample(int32_t bytes) {
    const int64_t nowSec = m_svc.loop.nowMs() / 1000;
    if (nowSec <= m_sampleSec) return;
    const int64_t elapsed = nowSec - m_sampleSec;
    int64_t rate = roundHalfEven(static_cast<int64_t>(bytes) - m_sampleBytes, elapsed);
    if (rate < 0) {
        // A new file has started: its bytes count from zero.
        rate = roundHalfEven(bytes, elapsed);
        m_rates = {0, 0, 0, 0};
    }
    m_rates = {m_rates[1], m_rates[2], m_rates[3], static_cast<int32_t>(rate)};
    int64_t sum = 0;
    for (int32_t r : m_rates) sum += r;
    const int64_t mean = roundHalfEven(sum, 4);
    auto& t = transferStat;
    t.Text6.text = std::to_string(mean);
    if (m_factor > 0) {  // Speed is at least 300, so the factor is never negative
        // Efficiency in percent: bytes per second over thousands of bit/s.
        if (mean > 0 && mean < 100LL * m_factor)
            t.Text7.text = std::to_string(roundHalfEven(mean, m_factor));
    }
    m_sampleSec = nowSec;
    m_sampleBytes = bytes;
}

namespace {

// The second line of the failure message: why the transfer failed, as far
// as the library knows (nothing when it does not).
std::string failureCause(platform::SerialLibrary& serial, int port) {
    namespace E = platform::transfer::ErrorNo;
    const std::string reason = platform::utf8ToCp1252(serial.transferStatus(port).reason());
    std::string cause;
    switch (serial.ComGetErrorNo(port)) {
        case E::LineError:
            cause = "the serial port was lost" + (reason.empty() ? "" : " (" + reason + ")");
            break;
        case E::PeerError:
            cause = "the cycler sent an error packet" + (reason.empty() ? "" : ": " + reason);
            break;
        case E::Timeout:
        case E::RetryLimit:
            cause = "time-out, the cycler stopped answering" +
                    (reason.empty() ? "" : " (" + reason + ")");
            break;
        default:
            cause = reason;
    }
    return cause.empty() ? std::string() : "\r\nCause: " + cause;
}

}  // namespace

void KermitTransfer::pollRound(Direction dir) {
    auto& serial = m_svc.serial;
    auto& f = m_rec.flags;
    auto& t = transferStat;
    const int port = m_rec.settings.Port;

    const int32_t bytes = serial.ComGetBytes(port);
    const int32_t total = serial.ComGetTotal(port);
    if (dir == Direction::Send) {
        t.Label2.text = std::to_string(bytes);
        t.Label3.text = std::to_string(total);
        t.ProgressBar1.value = percentDone(bytes, total);
        m_clock.progress(m_svc.loop.nowMs(), bytes, total, progress);
    } else {
        t.Text2.text = std::to_string(bytes);
        t.Text3.text = "Not Applicable";
        t.ProgressBar1.value = 0;
        std::string name;
        serial.ComGetNameOnly(port, name);
        if (name.size() > 500) name.resize(500);
        t.Text1.text = name;
    }
    takeRateSample(bytes);
    t.Text4.text = std::to_string(serial.ComGetErrors(port));
    t.Text5.text = std::to_string(serial.ComGetErrorNo(port));
    // An abort confirmed from the status screen has already ended the
    // transfer with state 0; the engine's own "aborted" must not turn that
    // into a failure.
    const int32_t done = serial.ComGetFileCompletionState(port);
    if (f.TransferState == 5) {
        if (done == platform::Completion::Success) f.TransferState = 1;
        if (done == platform::Completion::Failed || done == platform::Completion::Aborted)
            f.TransferState = -1;
    }
    if (f.TransferRunning == 0) f.TransferState = -1;
    t.screen.touch();
}

void KermitTransfer::runPoll(Direction dir) {
    auto& f = m_rec.flags;
    auto& loop = m_svc.loop;
    while (f.TransferState == 5) {
        loop.sleep(kPollMs);
        loop.doEvents();
        if (m_nav.hasEnded()) {
            // The program was ended from another window meanwhile: nothing
            // may go on running behind it.
            m_svc.kermit.ComK_Thread_ABORT(m_rec.settings.Port);
            f.TransferState = -1;
            f.TransferRunning = 0;
            return;
        }
        pollRound(dir);
    }
}

void KermitTransfer::Form7_Command1_Click() {
    auto& f = m_rec.flags;
    auto& t = transferStat;
    auto& dialogs = m_svc.dialogs;
    // A click that arrives while a transfer is being polled (window events
    // run between polls) must not start a second one on the same port.
    if (f.TransferState == 5) return;
    m_factor = lineSpeedFactor(m_rec.settings.Speed);
    // The series counter shows only while the six-archive series runs.
    t.Label1.visible = f.BivexFrontEnd106;
    t.Label8.visible = f.BivexFrontEnd106;
    beginClock();
    for (int run = 0;; ++run) {
        std::string archive = kSingleArchive;
        if (f.BivexFrontEnd106 && f.SentFileCount >= 0 && f.SentFileCount < 6) {
            archive = kSeriesArchives[static_cast<size_t>(f.SentFileCount)];
            f.SentFileCount += 1;
            t.Label1.text = std::to_string(f.SentFileCount);
            if (f.SentFileCount == 6) f.BivexFrontEnd106 = false;
        }
        f.SendFileName = m_rec.found.BivexFolder + platform::kFolderNameSeparator + archive;

        handSettings("KERMIT_S.LOG");
        const int started = m_svc.kermit.ComSK_Thread(m_rec.settings.Port, f.SendFileName);
        if (started == -1) {
            // Later in a series the status screen is up: it goes too.
            f.TransferState = -1;
            dialogs.message("KERMIT Send Failed, Invalid File Name", Buttons::OK);
            break;
        }
        f.TransferState = started;
        startPoll();
        m_clock.archiveStarted(m_svc.loop.nowMs(), run);
        runPoll(Direction::Send);
        if (m_nav.hasEnded()) break;

        if (f.TransferRunning != 1) break;  // cancelled
        if (f.TransferState == -1) {
            dialogs.message("Transfer Was Not Successful, Retry or Contact Norvane.." +
                                failureCause(m_svc.serial, m_rec.settings.Port),
                            Buttons::OK);
            m_nav.showStartScreen();
            unloadForm7();
        }
        if (f.TransferState != 1) break;
        if (!f.BivexFrontEnd106) {
            dialogs.message("Transfer Was Successful!", Buttons::OK, Icon::Information);
            m_nav.shutDown();
            break;
        }
        t.Label1.text = "Loading...";
        t.screen.touch();
        pauseForUnpacking(f.SentFileCount == 1 ? kPauseAfterFirstMs : kPauseAfterOthersMs);
    }
    t.screen.visible = false;
    t.screen.touch();
    f.TransferRunning = 0;
}

// The archives this send will go through, their sizes on disk and the
// pauses after them, for the time left.
void KermitTransfer::beginClock() {
    const auto& f = m_rec.flags;
    std::vector<std::string> names;
    std::vector<int> pauses;
    if (f.BivexFrontEnd106 && f.SentFileCount >= 0 && f.SentFileCount < 6) {
        for (int i = f.SentFileCount; i < 6; ++i) {
            names.push_back(kSeriesArchives[static_cast<size_t>(i)]);
            pauses.push_back(i == 0 ? kPauseAfterFirstMs : kPauseAfterOthersMs);
        }
    } else {
        names.push_back(kSingleArchive);
    }
    std::vector<int64_t> sizes;
    for (const auto& name : names) {
        std::error_code ec;
        const auto size =
            std::filesystem::file_size(m_svc.paths.toHost(m_rec.found.BivexFolder + name), ec);
        sizes.push_back(ec ? 0 : static_cast<int64_t>(size));
    }
    progress = TransferProgressModel{};
    m_clock.begin(m_svc.loop.nowMs(), sizes, pauses, names);
}

// The cycler unpacks the archive meanwhile. The pause blocks input as one
// wait would; it is taken a second at a time so that the status screen
// says how long is left, and its bar shows the whole run, never a finished
// archive.
void KermitTransfer::pauseForUnpacking(int ms) {
    auto& loop = m_svc.loop;
    auto& t = transferStat;
    m_clock.pauseStarted(loop.nowMs());
    for (int left = ms; left > 0;) {
        m_clock.pausing(loop.nowMs(), progress);
        t.ProgressBar1.value = progress.seriesPercent;
        t.screen.touch();
        const int step = std::min(left, 1000);
        loop.sleep(step);
        left -= step;
    }
    m_clock.pauseEnded(loop.nowMs());
}

void KermitTransfer::Form8_Command1_Click() {
    auto& f = m_rec.flags;
    auto& t = transferStat;
    auto& dialogs = m_svc.dialogs;
    if (f.TransferState == 5) return;
    m_factor = lineSpeedFactor(m_rec.settings.Speed);
    if (!f.BivexFrontEnd106) {
        t.Label1.visible = false;
        t.Label8.visible = false;
    }
    handSettings("KERMIT_R.LOG");
    const int started = m_svc.kermit.ComRK_Thread(m_rec.settings.Port);
    if (started == -1) {
        dialogs.message("KERMIT Receive Failed, Bad Start Return", Buttons::OK);
        f.TransferRunning = 0;
        return;
    }
    f.TransferState = started;
    startPoll();
    runPoll(Direction::Receive);
    if (m_nav.hasEnded()) return;
    if (f.TransferRunning == 1) {
        if (f.TransferState == -1)
            dialogs.message("KERMIT Receive Was Not Successful", Buttons::OK);
        if (f.TransferState == 1) dialogs.message("KERMIT Receive Was Successful", Buttons::OK);
    }
    // Hidden in every case, a cancelled receive included.
    t.screen.visible = false;
    t.screen.touch();
    f.TransferRunning = 0;
}

void KermitTransfer::backToServiceTerminal() {
    auto& m = m_rec.form1;
    m.Exchange.enabled = true;
    m.Exchange.visible = true;
    m.Exchange1.enabled = true;
    m.Exchange1.visible = true;
    m.screen.touch();
    m_rec.timers.Timer1.start();
}

void KermitTransfer::Form7_Command2_Click() {
    auto& f = m_rec.flags;
    if (f.TransferRunning == 1) {
        f.TransferRunning = 0;
        f.TransferState = m_svc.kermit.ComK_Thread_ABORT(m_rec.settings.Port);
        m_svc.dialogs.message("Kermit Send Terminated", Buttons::OK);
    }
    unloadForm7();
    backToServiceTerminal();
    m_nav.showServiceScreen();
}

bool KermitTransfer::Form7_Close() {
    if (m_rec.flags.TransferState == 5) return false;
    // The service screen's "Kermit Send" button hid the service screen.
    unloadForm7();
    backToServiceTerminal();
    m_nav.showServiceScreen();
    return true;
}

bool KermitTransfer::Form8_Close() {
    if (m_rec.flags.TransferState == 5) return false;
    unloadForm8();
    return true;
}

void KermitTransfer::Form8_Command2_Click() {
    auto& f = m_rec.flags;
    if (f.TransferRunning == 1) {
        f.TransferRunning = 0;
        f.TransferState = m_svc.kermit.ComK_Thread_ABORT(m_rec.settings.Port);
        m_svc.dialogs.message("Kermit Receive Terminated", Buttons::OK);
    }
    unloadForm8();
    backToServiceTerminal();
}

bool KermitTransfer::TRANSFERSTAT_Close() {
    auto& f = m_rec.flags;
    auto& t = transferStat;
    if (f.TransferState == 5) {
        const auto answer = m_svc.dialogs.message(
            "Transfer is in progress or transfer pending.  Quitting may corrupt Bivex!  Are you "
            "sure you want "
            "to Exit?",
            Buttons::YesNo, Icon::Critical);
        if (answer != ui::Answer::Yes) return false;
        if (m_svc.kermit.ComK_Thread_ABORT(m_rec.settings.Port) == 1) f.TransferState = 0;
        m_nav.showStartScreen();
    }
    // Closing unloads the screen: its fields start afresh on the next show.
    unload(t);
    return true;
}

void KermitTransfer::Form1_Command6_Click() {
    showForm7();
    m_rec.timers.Timer1.stop();
    m_nav.hideServiceScreen();
}

void KermitTransfer::Form1_Command7_Click() {
    transferStat.Text4.visible = true;
    transferStat.Text5.visible = true;
    transferStat.screen.touch();
}

void KermitTransfer::Form1_ksend_Click() {
    m_rec.timers.Timer1.stop();
    showForm7();
}

void KermitTransfer::Form1_kreceive_Click() {
    showForm8();
    m_rec.timers.Timer1.stop();
}

}  // namespace nvx::bivex
