// Flash command set, flash initialisation, image dispatch and streaming
// (see Flasher.h).
#include "flash/Flasher.h"

#include "flash/GuardPair.h"
#include "flash/Sequencer.h"
#include "platform/FileAccess.h"

namespace nvx::flash {

namespace {

const char* const kCouldNotOpen = "Could not open file...";
const char* const kInitFlash = "INIT FLASH";

constexpr int kRecordTable = link::LinkState::kImageRecordCount;

enum class ReadResult { Ok, CannotOpen, TooMany };

// The waits before an image's first record: the dispatcher's pause, the
// pause before the flash command and the cycler's time to prepare the
// section.
constexpr int64_t kWaitsPerImageMs = 1000 + 2000 + 3000;
constexpr int64_t kMsPerRecord = 100;

ReadResult readImage(const std::string& hostPath, std::vector<std::string>& records,
                     std::string* why = nullptr) {
    records.clear();
    const platform::FileRead image = platform::readRegularFile(hostPath, kImageSizeLimit);
    if (!image.ok()) {
        if (why) *why = image.why(hostPath);
        return ReadResult::CannotOpen;
    }
    if (SplitImageRecords(image.bytes, records)) return ReadResult::Ok;
    if (why) *why = hostPath + " holds more than " + std::to_string(kRecordTable) + " records";
    return ReadResult::TooMany;
}

}  // namespace

bool SplitImageRecords(const std::string& content, std::vector<std::string>& records) {
    records.clear();
    std::string line;
    auto take = [&]() {
        if (line.empty()) return true;
        if (static_cast<int>(records.size()) == kRecordTable) return false;
        records.push_back(line);
        line.clear();
        return true;
    };
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c != '\r' && c != '\n') {
            line.push_back(c);
            continue;
        }
        if (!take()) return false;
    }
    return take();
}

const std::vector<ImageSpec>& imageSequence(Model model) { return link::modelInfo(model).images; }

const char* imageFolder(Model model) { return link::modelInfo(model).imageFolder; }

platform::Result<int> imageRecordCount(const std::string& hostPath) {
    std::vector<std::string> records;
    std::string why;
    if (readImage(hostPath, records, &why) != ReadResult::Ok) return platform::failure(why);
    return static_cast<int>(records.size());
}

int endStepIndex(Model model) { return static_cast<int>(imageSequence(model).size()) + 1; }

std::string imageFlashCommand(const ImageSpec& image) {
    return "flash \"" + std::string(image.section) + "\"," + std::to_string(kGuard1) + "," +
           std::to_string(kGuard2) + "," + std::to_string(image.offset) + ";";
}

Flasher::Flasher(const link::Line& line, link::StepProgress& progress, link::Connection& connection,
                 link::CommandChannel& channel, link::Cycler& cycler, Sequencer& sequencer)
    : m_line(line),
      m_terminal(line.host.serviceScreen()),
      m_progress(progress),
      m_connection(connection),
      m_channel(channel),
      m_cycler(cycler),
      m_sequencer(sequencer) {
    m_line.timers.Timer7.setOnTick([this] { FlashInitTick(); });
    m_line.timers.Timer5.setOnTick([this] { StreamRecord(); });
    m_line.timers.Timer6.setOnTick([this] { Timer6_Tick(); });
}

Model Flasher::chosenModel() const {
    return m_line.host.helionChosen() ? Model::Helion : Model::Quorva;
}

void Flasher::InitPage() {
    auto& link = m_line.link;
    const Model model = chosenModel();
    link.FlashInitState = 1;
    const link::ModelInfo& info = link::modelInfo(model);
    link.ImageFolder = info.imageFolder;
    link.FlashMaskCommand = info.flashMaskCommand;
    link.FlashZeroCommand = info.flashZeroCommand;
    link.EraseCommand = "nuke " + std::to_string(kGuard1) + "," + std::to_string(kGuard2) + ";";
    // A Helion leaves entries 10 to 18 as they were; its sequence never
    // reaches them.
    const auto& images = imageSequence(model);
    for (size_t k = 0; k < images.size(); ++k)
        link.ImageCommands[k + 1] = imageFlashCommand(images[k]);
    link.ImageIndex = 0;
    link.PacketErrors = 0;
    link.Streaming = false;
}

void Flasher::StartFlashInit() {
    m_progress.begin(m_line.svc.loop.nowMs(), "Initialising the flash", "", 0);
    m_line.link.NoReplyTicks = 0;
    m_channel.startRunWatch();
    m_channel.restartSilence();
    m_line.link.Streaming = true;
    m_line.timers.Timer7.start();
    // The flash mask goes out now, not 5 s from now.
    FlashInitTick();
}

void Flasher::FlashInitTick() {
    auto& link = m_line.link;
    link.NoReplyTicks = 0;
    m_channel.restartSilence();
    switch (link.FlashInitState) {
        case 1:
            link.FlashInitState = 2;
            m_channel.SendCommand(link.FlashMaskCommand);
            m_progress.wait(m_line.svc.loop.nowMs(),
                            "Flash mask sent; flash 0 and the erase follow", 15000);
            break;
        case 2:
            link.FlashInitState = 3;
            m_channel.SendCommand(link.FlashZeroCommand);
            m_progress.wait(m_line.svc.loop.nowMs(), "Flash 0 sent; the erase follows", 10000);
            break;
        case 3:
            link.FlashInitState = 4;
            m_channel.SendCommand(link.EraseCommand);
            m_progress.wait(m_line.svc.loop.nowMs(), "Waiting for the cycler to erase its flash",
                            5000);
            break;
        case 4:
            link.FlashInitState = 5;
            link.Streaming = false;
            m_line.timers.Timer7.stop();
            InitSend();
            break;
        default:
            // A stray tick after the handover changes nothing.
            break;
    }
}

bool Flasher::ImageSetComplete() const { return imageSetRecords().has_value(); }

std::optional<std::vector<int64_t>> Flasher::imageSetRecords() const {
    const Model model = chosenModel();
    std::vector<std::string> records;
    std::vector<int64_t> counts;
    for (const ImageSpec& image : imageSequence(model)) {
        if (!m_images.empty()) {
            const auto it = m_images.find(image.file);
            if (it == m_images.end() || !SplitImageRecords(it->second, records))
                return std::nullopt;
            counts.push_back(static_cast<int64_t>(records.size()));
            continue;
        }
        const std::string host =
            m_line.svc.paths.toHost(std::string(imageFolder(model)) + image.file);
        if (readImage(host, records) != ReadResult::Ok) return std::nullopt;
        counts.push_back(static_cast<int64_t>(records.size()));
    }
    return counts;
}

void Flasher::InitSend() {
    auto& link = m_line.link;
    auto& f = m_terminal;
    if (link.FlashInitState == 1) {
        m_confirmedSections = 0;
        // The erase comes 10 s from now and cannot be taken back: without
        // every image to write afterwards, nothing starts.
        const auto records = imageSetRecords();
        if (!records) {
            m_line.host.report({link::Event::ImageUnreadable, kCouldNotOpen});
            CancelUpgrade();
            return;
        }
        m_progress.beginRun(m_line.svc.loop.nowMs(), *records, kWaitsPerImageMs, kMsPerRecord,
                            m_line.timers.Timer6.interval());
        InitPage();
        m_connection.ConnectLink();
        f.Label7.text = link.Streaming ? "True" : "False";
        f.Label7.text = kInitFlash;
        f.screen.touch();
        StartFlashInit();
        link.ImageIndex = 1;
        return;
    }
    if (link.FlashInitState != 5 || link.Streaming) return;

    const Model model = chosenModel();
    const int k = link.ImageIndex;
    const int images = static_cast<int>(imageSequence(model).size());
    if (k >= 1 && k <= images) {
        m_progress.runAt(k - 1);
        m_progress.begin(m_line.svc.loop.nowMs(), imageStepText(k), "records", 0);
        m_progress.wait(m_line.svc.loop.nowMs(), "Pause before the image", 1000, 5000);
    }
    m_line.svc.loop.sleep(1000);
    if (m_channel.noticeRunSilence()) return;
    link.ImageFolder = imageFolder(model);
    if (m_confirmSections && k >= 2 && k <= images + 1 && !confirmPreviousSection()) {
        const std::string section = imageSequence(model)[k - 2].section;
        m_line.host.report(
            {link::Event::SectionNotConfirmed,
             "The cycler did not confirm section " + section +
                 ": it never answered \"Complete\" to the section's last record. The update has "
                 "been stopped."});
        CancelUpgrade();
        return;
    }
    if (k >= 1 && k <= images) {
        dispatch(k, k == images);
    } else if (k == images + 1) {
        endStep();
    }
}

void Flasher::dispatch(int k, bool last) {
    auto& link = m_line.link;
    link.Streaming = true;
    link.Busy = true;
    m_channel.startRunWatch();
    link.CurrentImage = imageSequence(chosenModel())[k - 1].file;
    link.FlashCommand = link.ImageCommands[k];
    if (!SendFile()) return;  // the run has been cancelled
    ++link.ImageIndex;
    if (last) {
        // The sequencer takes its next step once this stream has ended.
        ++link.SequenceStep;
        link.Busy = false;
    } else {
        m_line.timers.Timer6.start();
    }
}

void Flasher::endStep() {
    auto& link = m_line.link;
    link.ImageIndex = 0;
    m_line.timers.Timer6.stop();
    m_progress.endRun();
    m_progress.clear();
    m_channel.endRunWatch();
    if (m_runBySequencer) {
        // The sequencer's next step resets the cycler and asks about the
        // protocols; the flash run itself is over.
        link.FlashInitState = 1;
        m_runBySequencer = false;
        return;
    }
    ++link.SequenceStep;
    link.Busy = false;
    m_cycler.ResetCycler();
    m_line.host.showStartScreen();
}

bool Flasher::SendFile() {
    auto& link = m_line.link;
    auto& f = m_terminal;
    auto& loop = m_line.svc.loop;
    if (!m_connection.ConnectLink()) {
        // The open failure has been shown; streaming into a closed port
        // would only fail image after image, with a box for each.
        CancelUpgrade();
        return false;
    }
    link.FileCharsSent = 0;
    auto& progress = m_progress;
    if (!progress.inRun())
        progress.begin(loop.nowMs(), "Writing " + link.CurrentImage, "records", 0);
    progress.wait(loop.nowMs(), "Pause before the flash command", 2000, 3000);
    loop.sleep(2000);
    if (m_channel.noticeRunSilence()) return false;
    link.SectionConfirmed = false;
    m_channel.SendCommand(link.FlashCommand);
    progress.wait(loop.nowMs(), "Waiting for the cycler to prepare the section", 3000);
    loop.sleep(3000);
    if (m_channel.noticeRunSilence()) return false;
    link.RecordCounter = 0;
    f.Label7.text = link.CurrentImage;
    f.screen.touch();
    link.FileCharsSent = 0;
    if (!LoadImage(link.CurrentImage)) {
        // Part of an image, or none, would leave the cycler with a broken
        // section after its erase; stop instead and let the user start over.
        CancelUpgrade();
        return false;
    }
    // The stream ends at the first empty entry; its characters are counted
    // without line ends, as the counters count them.
    int64_t records = 0, chars = 0;
    for (const auto& r : link.ImageRecords) {
        if (r.empty()) break;
        ++records;
        chars += static_cast<int64_t>(r.size());
    }
    progress.begin(loop.nowMs(), progress.step(), "records", records, kMsPerRecord);
    progress.setBytesTotal(chars);
    link.Streaming = true;
    m_line.timers.Timer5.start();
    return true;
}

std::string Flasher::imageStepText(int k) const {
    const auto& images = imageSequence(chosenModel());
    const ImageSpec& image = images[static_cast<size_t>(k - 1)];
    return "Writing image " + std::to_string(k) + " of " + std::to_string(images.size()) + ": " +
           image.file + " (section " + image.section + ")";
}

bool Flasher::LoadImage(const std::string& fileName) {
    auto& records = m_line.link.ImageRecords;
    for (auto& r : records) r.clear();
    std::vector<std::string> read;
    ReadResult result = ReadResult::CannotOpen;
    if (!m_images.empty()) {
        if (const auto it = m_images.find(fileName); it != m_images.end())
            result = SplitImageRecords(it->second, read) ? ReadResult::Ok : ReadResult::TooMany;
    } else {
        result = readImage(m_line.svc.paths.toHost(m_line.link.ImageFolder + fileName), read);
    }
    for (size_t i = 0; i < read.size(); ++i) records[i] = read[i];
    if (result != ReadResult::Ok) {
        m_line.host.report({link::Event::ImageUnreadable, kCouldNotOpen});
        return false;
    }
    return true;
}

bool Flasher::confirmPreviousSection() {
    auto& link = m_line.link;
    if (link.SectionConfirmed) {
        ++m_confirmedSections;
        return true;
    }
    // The watcher stops with the stream, so a "C" that came later waits in
    // the port: collect it, for a few seconds at most. A line the watcher
    // had begun to take in is the start of that reply: it is finished here,
    // never dropped.
    bool confirmed = false;
    bool failed = false;
    m_line.timers.Timer3.start();
    link.LastReply.clear();
    for (int polls = 0; polls < 8 && !confirmed && !failed; ++polls) {
        m_line.svc.loop.sleep(500);
        m_channel.CollectReply();
        // Whole lines only: a piece of "writing EXEC..." is no error.
        if (!link.LastReply.empty()) {
            confirmed = m_channel.collectedComplete();
            failed = m_channel.collectedError();
        }
        link.LastReply.clear();
        if (!confirmed && !failed) m_line.timers.Timer3.start();
    }
    m_line.timers.Timer3.stop();
    if (confirmed && !failed) ++m_confirmedSections;
    return confirmed && !failed;
}

void Flasher::StreamRecord() {
    auto& link = m_line.link;
    const int32_t n = link.RecordCounter.value_or(0);
    // Behind the last entry of the table there is nothing left to send: a
    // full table ends its stream like a shorter image does.
    const std::string record = n >= 0 && n < kRecordTable ? link.ImageRecords[n] : std::string();
    m_channel.SendCommand(record);
    link.RecordCounter = n + 1;
    if (!record.empty()) {
        const int64_t now = m_line.svc.loop.nowMs();
        m_progress.advance(now, n + 1);
        m_progress.setBytes(link.FileCharsSent);
    }
    // The last image's stream ends the run's silence watch; what follows
    // (reset, restore) waits for its own answers.
    if (record.empty() && link.ImageIndex >= endStepIndex(chosenModel())) m_channel.endRunWatch();
}

void Flasher::Timer6_Tick() {
    if (!m_line.link.Streaming) InitSend();
}

void Flasher::CancelUpgrade() {
    auto& link = m_line.link;
    auto& t = m_line.timers;
    const bool sequenced = t.Timer4.enabled() || m_runBySequencer;
    // The host sees the run as it stood when it was stopped.
    m_line.host.runCancelled();
    t.Timer4.stop();
    t.Timer7.stop();
    t.Timer6.stop();
    t.Timer5.stop();
    link.Busy = false;
    link.Streaming = false;
    // A new run starts with a new flash initialisation.
    link.ImageIndex = 0;
    link.FlashInitState = 1;
    m_runBySequencer = false;
    m_progress.endRun();
    m_progress.clear();
    m_channel.endRunWatch();
    if (sequenced) m_sequencer.runStopped("writing the new firmware");
}

void Flasher::Command8_Click() {
    m_runBySequencer = false;
    InitSend();
}

void Flasher::Command10_Click() { SendFile(); }
void Flasher::Command16_Click() { StartFlashInit(); }
void Flasher::Command17_Click() { InitPage(); }

}  // namespace nvx::flash
