// Flashing a Helion or Quorva: the flash command set, the timed flash
// initialisation, and the image dispatcher with its record streaming.
//
// A flash run goes: InitPage builds the chosen model's commands; the flash
// initialisation (Timer7, every 5 s) sends the flash mask at once, "flash 0"
// after 5 s and the erase after 10 s, and hands over to the dispatcher after
// 15 s; the dispatcher (InitSend, re-entered by Timer6 every second while no
// stream runs) sends each image of the model's sequence: its flash command,
// then its records one per 100 ms (Timer5, StreamRecord). No record is
// acknowledged; the reply watcher cancels the run on an "E" reply and gives
// up after 8 s of silence.
//
// Erasing a cycler without a whole firmware to put back would leave it in
// its boot loader, so the run starts only when every image of the sequence
// can be read and fits the record table, and a run whose image cannot be
// loaded later is cancelled rather than streamed in part. CancelUpgrade
// stops every timer of the run at once, so nothing picks it up again by
// itself; the user starts a new run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/CommandChannel.h"
#include "link/Connection.h"
#include "link/Cycler.h"
#include "link/Line.h"
#include "link/Model.h"
#include "link/StepProgress.h"
#include "platform/Result.h"

namespace nvx::flash {

class Sequencer;

using link::ImageSpec;
using link::Model;

const std::vector<ImageSpec>& imageSequence(Model model);
// The Windows folder holding the model's images, with a trailing backslash.
const char* imageFolder(Model model);
// ImageIndex of the model's end step: one past its last image.
// The records of an image file's content: its non-empty lines (a line ends
// with CR LF, CR or LF). False when it holds more than the record table
// takes (the records that fit are kept).
bool SplitImageRecords(const std::string& content, std::vector<std::string>& records);
int endStepIndex(Model model);
// The largest image file read: the record table's 2001 records of the
// longest S-record line are about 1 MiB.
inline constexpr uint64_t kImageSizeLimit = 4 * 1024 * 1024;
// The records of an image file at `hostPath` (its non-empty lines); a
// failure naming the file and why when it cannot be read, is larger than
// kImageSizeLimit or holds more than the record table takes.
platform::Result<int> imageRecordCount(const std::string& hostPath);
// `flash "JUMP",G1,G2,0;` for one image.
std::string imageFlashCommand(const ImageSpec& image);

class Flasher {
public:
    Flasher(const link::Line& line, link::StepProgress& progress, link::Connection& connection,
            link::CommandChannel& channel, link::Cycler& cycler, Sequencer& sequencer);

    // The model chosen on the start screen: a Helion when its option is
    // selected, a Quorva otherwise.
    Model chosenModel() const;

    void InitPage();
    void StartFlashInit();
    void FlashInitTick();  // Timer7
    void InitSend();
    // False when the image could not be loaded (the run is then cancelled).
    bool SendFile();
    // Reads an image into ImageRecords; false (after "Could not open
    // file...") when it cannot be read or holds more than 2001 records.
    bool LoadImage(const std::string& fileName);
    void StreamRecord();  // Timer5
    void Timer6_Tick();

    // Whether every image of the chosen model's sequence can be read and
    // fits the record table.
    bool ImageSetComplete() const;
    // The record count of each image of the sequence; none when one cannot
    // be read or does not fit.
    std::optional<std::vector<int64_t>> imageSetRecords() const;
    // Stops the whole run: sequencer, flash initialisation, re-entry and
    // streaming; the next run starts afresh.
    void CancelUpgrade();
    // The sequencer drives this run: it resets the cycler and asks about
    // the protocols itself, so the end step of the image sequence does not.
    void setRunBySequencer(bool on) { m_runBySequencer = on; }
    bool runBySequencer() const { return m_runBySequencer; }
    // Before the next image (or the end step), require the cycler's "C"
    // reply to the previous image's termination record; without it the run
    // is cancelled. The updater turns this on; the service screen's steps
    // run without it.
    void setConfirmSections(bool on) { m_confirmSections = on; }
    // Sections of this run that the cycler has confirmed so far (with
    // confirmation on): the count goes up only when its reply has arrived.
    int confirmedSections() const { return m_confirmedSections; }
    // The bytes of every image, read once and checked by the caller (file
    // name -> content): when given, these are what the run checks and sends,
    // and no image file is read again. Empty: the files are read.
    void setImages(std::map<std::string, std::string> bytesByFile) {
        m_images = std::move(bytesByFile);
    }

    // The service screen's hidden step buttons.
    void Command8_Click();   // "InitSend"
    void Command10_Click();  // "SendFile"
    void Command16_Click();  // "init flash tmr"
    void Command17_Click();  // "Init page"

private:
    void dispatch(int k, bool last);
    void endStep();
    bool confirmPreviousSection();
    // "Writing image 2 of 9: AXRCTRL.0 (section CTRL)".
    std::string imageStepText(int k) const;

    link::Line m_line;
    link::ServiceTerminal& m_terminal;
    link::StepProgress& m_progress;
    link::Connection& m_connection;
    link::CommandChannel& m_channel;
    link::Cycler& m_cycler;
    Sequencer& m_sequencer;
    bool m_runBySequencer = false;
    bool m_confirmSections = false;
    int m_confirmedSections = 0;
    std::map<std::string, std::string> m_images;
};

}  // namespace nvx::flash
