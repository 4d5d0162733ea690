// The transfer windows of the Transfers menu (see TransferWindow.h).
#include "ui/TransferWindow.h"

#include <algorithm>
#include <cctype>

#include "platform/ThreadKermitLibrary.h"

namespace nvx::ui {

namespace tr = platform::transfer;

namespace {

using P = tr::Protocol;

// transferItemInfo indexes this table by the enum's value, so the rows must stay in the order of
// TransferItem. The menu captions are compared letter for letter, dots included. A row without a
// protocol can be opened but start() refuses it.
const TransferItemInfo kItems[kTransferItemCount] = {
    {TransferItem::AsciiReceive, "ASCII Receive", "areceive", "ASCII Receive", P::Ascii, false},
    {TransferItem::AsciiSend, "ASCII Send", "asend", "ASCII Send", P::Ascii, true},
    {TransferItem::Crystal, "Crystal Protocol", "crysprot", "Crystal Protocol", std::nullopt, true},
    {TransferItem::XmodemSend, "XMODEM Send...", "xsend", "XMODEM Send", P::Xmodem, true},
    {TransferItem::XmodemReceive, "XMODEM Receive...", "xreceive", "XMODEM Receive", P::Xmodem,
     false},
    {TransferItem::XmodemCrcSend, "XMODEM CRC Send...", "xcsend", "XMODEM CRC Send", P::XmodemCrc,
     true},
    {TransferItem::XmodemCrcReceive, "XMODEM CRC Receive...", "xcreceive", "XMODEM CRC Receive",
     P::XmodemCrc, false},
    {TransferItem::Xmodem1kSend, "XMODEM-1K Send...", "ysend", "XMODEM-1K Send", P::Xmodem1k, true},
    {TransferItem::Xmodem1kReceive, "XMODEM-1K Receive...", "yreceive", "XMODEM-1K Receive",
     P::Xmodem1k, false},
    {TransferItem::YmodemSend, "True Ymodem Send...", "tysend", "True Ymodem Send", P::Ymodem,
     true},
    {TransferItem::YmodemReceive, "True Ymodem Receive...", "tyreceive", "True Ymodem Receive",
     P::Ymodem, false},
    {TransferItem::ZmodemSend, "ZMODEM Send...", "zmodemsnd", "ZMODEM Send", P::Zmodem, true},
    {TransferItem::ZmodemReceive, "ZMODEM Receive...", "zmodemrcv", "ZMODEM Receive", P::Zmodem,
     false},
};

constexpr int kRefreshMs = 250;

const char* const kCrystalNote =
    "The Crystal Protocol cannot be used here: there is no public description of how it puts "
    "files on the line and no program to check it against, so this program does not speak it. "
    "Use ZMODEM instead: it sends several files at once, checks every block and picks up an "
    "interrupted file where it stopped.";
const char* const kXmodemReceiveNote =
    "XMODEM carries neither the file's name nor its length: enter the name to store it under. "
    "The file keeps the sender's padding (SUB characters) at the end of its last block.";
const char* const kXmodemSendNote =
    "XMODEM sends one file. The receiver cannot know its length and keeps the padding (SUB "
    "characters) that fills the last block.";
const char* const kBatchSendNote = "Choose one or more files; they are sent one after the other.";
const char* const kBatchReceiveNote =
    "The sender names the files. A file is stored in this folder only when it arrived whole.";
const char* const kAsciiReceiveNote =
    "Everything the other side sends is stored as it arrives, until you press Stop capture.";
const char* const kAskClose = "A transfer is in progress. Cancel it and close the window?";

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Accepts a bare "C:", since defaultFolder splits off the first two characters and treats the rest
// separately.
bool hasDrive(const std::string& s) {
    return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

std::string withoutSeparatorsAround(std::string s) {
    while (!s.empty() && (s.front() == '\\' || s.front() == '/')) s.erase(0, 1);
    while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}

// An unknown number gives an empty text, which showSnapshot takes as the sign to leave out the
// "(last: ...)" part.
std::string lastErrorText(int n) {
    switch (n) {
        case tr::ErrorNo::Timeout:
            return "time-out";
        case tr::ErrorNo::Damaged:
            return "damaged block";
        case tr::ErrorNo::Nak:
            return "block asked for again";
        case tr::ErrorNo::RetryLimit:
            return "too many retries";
        case tr::ErrorNo::PeerError:
            return "cancelled by the other side";
        case tr::ErrorNo::FileError:
            return "file error";
        case tr::ErrorNo::Aborted:
            return "cancelled here";
        case tr::ErrorNo::Protocol:
            return "protocol error";
        case tr::ErrorNo::LineError:
            return "line error";
        default:
            return "";
    }
}

std::string rateText(int64_t bytesPerSec) {
    if (bytesPerSec < 1000) return std::to_string(bytesPerSec) + " bytes/s";
    // Rounds to tenths of 1000 bytes in whole numbers: 1250 gives 13 tenths and reads "1.3 KB/s".
    const int64_t tenths = (bytesPerSec + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " KB/s";
}

}  // namespace

const TransferItemInfo& transferItemInfo(TransferItem item) {
    return kItems[static_cast<int>(item)];
}

// An unknown caption gives no item; TransferWindows::open turns that into false, and the service
// screen then says that the item is not available.
std::optional<TransferItem> transferItemByCaption(const std::string& menuCaption) {
    for (const auto& i : kItems)
        if (menuCaption == i.menuCaption) return i.item;
    return std::nullopt;
}

std::string transferDurationText(int64_t ms) {
    // Rounds up, so a remainder of 1 ms still reads "1 s" and 61,500 ms reads "1 min 02 s". From
    // an hour on the seconds are dropped: 3661 s reads "1 h 01 min".
    const int64_t s = (ms + 999) / 1000;
    auto two = [](int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (s >= 3600) return std::to_string(s / 3600) + " h " + two(s / 60 % 60) + " min";
    if (s >= 60) return std::to_string(s / 60) + " min " + two(s % 60) + " s";
    return std::to_string(s) + " s";
}

std::string groupedNumber(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come make full groups of three: for 1234567
        // that is before index 1 (six left) and index 4 (three left), giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

// ------------------------------------------------------------ one window

TransferWindow::TransferWindow(TransferWindows& windows, tr::PortTransfers& transfers,
                               TransferItem item)
    : m_windows(windows),
      m_transfers(transfers),
      m_info(transferItemInfo(item)),
      m_refresh(windows.parts().loop, std::string("Transfer:") + transferItemInfo(item).control,
                kRefreshMs) {
    // The timer is only wired here; start() sets it going and finish() stops it.
    m_refresh.setOnTick([this] { refresh(); });
    model.screen.caption = m_info.caption;
    reset();
}

TransferWindow::~TransferWindow() = default;

// True for a receive whose protocol is not a batch one, where the user has to supply the file
// name. The protocol is tested before it is dereferenced because it may be absent.
bool TransferWindow::needsName() const {
    return !m_info.send && m_info.protocol && !tr::isBatch(*m_info.protocol);
}

// An absent protocol compares unequal, so the Crystal item needs no test of its own here.
bool TransferWindow::isAscii() const { return m_info.protocol == tr::Protocol::Ascii; }

namespace {

// The pause after each line, in milliseconds; none when the text is not a
// whole number from 0 to a minute.
std::optional<int> lineDelayOf(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return 0;
    // Five characters at most keep std::stoi from overflowing; the range check then refuses values
    // such as 60001.
    if (t.size() > 5) return std::nullopt;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int ms = std::stoi(t);
    if (ms > 60000) return std::nullopt;
    return ms;
}

}  // namespace

// Shapes the window for its item and clears the last transfer's figures. The file list and a name
// already typed survive, but a receive folder is set back to the one from the settings. It must
// not run during a transfer, because it ends in setIdle(), which unlocks the inputs; open() sees
// to that.
void TransferWindow::reset() {
    auto& m = model;
    const bool crystal = m_info.item == TransferItem::Crystal;
    m.lblNote.text.clear();
    if (crystal)
        m.lblNote.text = kCrystalNote;
    else if (isAscii() && m_info.send)
        m.lblNote.text =
            std::string("The file is sent as text, line by line; each line ends with ") +
            (m_windows.parts().settings.SEND_CRLF_WITH_CR ? "CR LF" : "CR") +
            " as typed commands do.";
    else if (isAscii())
        m.lblNote.text = kAsciiReceiveNote;
    else if (needsName())
        m.lblNote.text = kXmodemReceiveNote;
    else if (m_info.protocol && m_info.send)
        m.lblNote.text = tr::isBatch(*m_info.protocol) ? kBatchSendNote : kXmodemSendNote;
    else if (m_info.protocol)
        m.lblNote.text = kBatchReceiveNote;
    m.lblChoice.text = m_info.send ? "Files to send:" : "Receive into folder:";
    m.cmdChoose.text = m_info.send ? "Choose Files..." : "Choose Folder...";
    m.lstFiles.visible = m_info.send;
    m.txtFolder.visible = !m_info.send;
    if (!m_info.send) m.txtFolder.text = defaultFolder();
    m.lblName.visible = m.txtName.visible = needsName();
    m.lblName.text = isAscii() ? "Save the capture as:" : "Save the file as:";
    if (isAscii() && !m_info.send && m.txtName.text.empty()) m.txtName.text = "capture.txt";
    m.lblLineDelay.visible = m.txtLineDelay.visible = isAscii() && m_info.send;
    m.cmdCancel.text = isAscii() && !m_info.send ? "Stop capture" : "Cancel";
    m.cmdZmodem.visible = crystal;
    for (Control* c : {&m.lblChoice, &m.cmdChoose, &m.cmdStart, &m.cmdCancel, &m.lblFile,
                       &m.lblBytes, &m.lblRate, &m.lblTimeLeft, &m.lblErrors, &m.lblStatus})
        c->visible = !crystal;
    // Crystal counts as a send item, so the general rule above has made the file list visible;
    // this has to come after it to hide the list again.
    if (crystal) m.lstFiles.visible = m.txtFolder.visible = false;
    m.progress = 0;
    m.lblFile.text.clear();
    m.lblBytes.text.clear();
    m.lblRate.text.clear();
    m.lblTimeLeft.text.clear();
    m.lblErrors.text = "Errors: 0";
    m.lblStatus.text = "Ready";
    setIdle();
}

// Undoes the locking done by start(). It leaves the status text alone, so the result that finish()
// has written stays readable.
void TransferWindow::setIdle() {
    auto& m = model;
    m.cmdStart.enabled = true;
    m.cmdCancel.enabled = false;
    m.cmdChoose.enabled = true;
    m.lstFiles.enabled = m.txtFolder.enabled = m.txtName.enabled = m.txtLineDelay.enabled = true;
    m.screen.touch();
}

void TransferWindow::open() {
    // A window closed during a transfer can be opened again before the engine has stopped; it then
    // goes on showing that transfer instead of being cleared.
    if (!m_running) reset();
    model.screen.loaded = true;
    model.screen.visible = true;
    model.screen.touch();
}

void TransferWindow::setFiles(std::vector<std::string> paths) {
    if (m_running) return;
    // Only batch protocols take several files; for the others the first path is kept and the rest
    // are dropped.
    if (paths.size() > 1 && !(m_info.protocol && tr::isBatch(*m_info.protocol))) paths.resize(1);
    model.lstFiles.items = std::move(paths);
    model.lstFiles.selected = model.lstFiles.items.empty() ? -1 : 0;
    model.screen.touch();
}

void TransferWindow::setFolder(const std::string& folder) {
    if (m_running) return;
    model.txtFolder.text = folder;
    model.screen.touch();
}

void TransferWindow::setReceiveName(const std::string& name) {
    if (m_running) return;
    model.txtName.text = name;
    model.screen.touch();
}

// The text is stored unchecked; start() refuses a pause that is not valid when a file is sent as
// ASCII.
void TransferWindow::setLineDelay(const std::string& milliseconds) {
    if (m_running) return;
    model.txtLineDelay.text = milliseconds;
    model.screen.touch();
}

// Builds one Windows path from the two settings and turns it into a host path. Drive "D:\" with
// directory "incoming" gives "D:\incoming", while directory "E:\logs" ignores the drive setting.
// When both are empty the result is "C:\", which stands for the Kermit receive folder.
std::string TransferWindow::defaultFolder() const {
    const std::string dir = trimmed(m_windows.parts().settings.PROTOCOL_DIRECTORY);
    const std::string drive = trimmed(m_windows.parts().settings.PROTOCOL_DRIVE);
    const std::string rest = withoutSeparatorsAround(hasDrive(dir) ? dir.substr(2) : dir);
    std::string windows;
    if (hasDrive(dir) && !rest.empty()) {
        // A directory with its own drive names the whole place.
        windows = dir.substr(0, 2) + "\\" + rest;
    } else {
        // The drive setting comes first, then a drive named by the directory, then C.
        const char letter = hasDrive(drive) || (drive.size() == 1 && std::isalpha(drive[0]))
                                ? drive[0]
                            : hasDrive(dir) ? dir[0]
                                            : 'C';
        windows = std::string(1, letter) + ":\\" + rest;
    }
    // The file's own default is the bare root of drive C: nothing chosen.
    if (windows.size() == 3 && std::toupper(static_cast<unsigned char>(windows[0])) == 'C') {
        // The folder in use is known only to this concrete library; with another implementation
        // behind the interface its static default serves instead.
        if (auto* k = dynamic_cast<const platform::ThreadKermitLibrary*>(&m_windows.parts().kermit))
            return k->receiveFolder();
        return platform::ThreadKermitLibrary::defaultReceiveFolder();
    }
    return m_windows.parts().paths.toHost(windows);
}

tr::TransferOptions TransferWindow::options() const {
    tr::TransferOptions o;
    // Each engine keeps its own time-outs: CCOMM.INI's PROTOCOL_TIMEOUT is
    // only read and written back (its "1" would make a receiver give up
    // before a sender had time to start).
    o.resume = m_info.protocol == tr::Protocol::Zmodem && m_windows.parts().settings.ZMODEM_CRASH;
    if (needsName()) o.receiveName = trimmed(model.txtName.text);
    // Lines end as typed command lines do.
    o.lineEnd = m_windows.parts().settings.SEND_CRLF_WITH_CR ? "\r\n" : "\r";
    // start() has already refused a bad pause for an ASCII send. For the other items a text that
    // does not parse counts as no pause.
    o.lineDelayMs = lineDelayOf(model.txtLineDelay.text).value_or(0);
    return o;
}

// Checks the input, prepares the engine and hands it to the port's transfers. Each refusal writes
// its reason into the status line and returns false before m_running is set, so the window stays
// idle and the user can correct the input and try again.
bool TransferWindow::start() {
    auto& m = model;
    if (m_running || !m_info.protocol) return false;
    auto refuse = [&](const std::string& why) {
        m.lblStatus.text = why;
        m.screen.touch();
        return false;
    };
    const int port = m_windows.parts().settings.Port;
    if (!m_windows.parts().serial.isOpen(port)) return refuse("The port is closed: open it first.");
    tr::PreparedTransfer prepared;
    if (m_info.send) {
        if (m.lstFiles.items.empty()) return refuse("Choose a file to send first.");
        // This has to be checked before options() is called, which would quietly turn a bad pause
        // into 0.
        if (isAscii() && !lineDelayOf(m.txtLineDelay.text))
            return refuse("Enter the pause after each line in milliseconds, from 0 to 60000.");
        prepared = tr::prepareSend(*m_info.protocol, m.lstFiles.items, options());
    } else {
        if (trimmed(m.txtFolder.text).empty()) return refuse("Choose a folder to receive into.");
        if (needsName() && trimmed(m.txtName.text).empty())
            return refuse("Enter the name to store the file under.");
        prepared = tr::prepareReceive(*m_info.protocol, trimmed(m.txtFolder.text), options());
    }
    // A missing engine is the sign that preparation failed; the reason comes with it in
    // prepared.error.
    if (!prepared.engine) return refuse(prepared.error);
    tr::Job job;
    job.engine = std::move(prepared.engine);
    for (auto& s : prepared.sources) job.sources.push_back(std::move(s));
    job.sink = std::move(prepared.sink);
    if (!m_transfers.start(port, std::move(job)))
        return refuse("Another transfer is still running on this port.");

    // The port is remembered because the setting may change while the transfer runs; cancel() and
    // refresh() must go on addressing the port on which it was started.
    m_port = port;
    m_running = true;
    m_outcome = tr::Outcome::Running;
    m_filesSeen = 0;
    // showSnapshot adds to these from one tick to the next, so figures left from an earlier
    // transfer would distort the rate.
    m_doneBytes = m_lastBytes = m_lastTotal = 0;
    m.progress = 0;
    m.lblFile.text.clear();
    m.lblBytes.text.clear();
    m.lblRate.text.clear();
    m.lblTimeLeft.text.clear();
    m.lblErrors.text = "Errors: 0";
    m.lblStatus.text = m_info.send ? "Sending..."
                       : isAscii() ? "Capturing..."
                                   : "Waiting for the sender...";
    m.cmdStart.enabled = false;
    m.cmdCancel.enabled = true;
    m.cmdChoose.enabled = false;
    // The inputs are locked while the engine works; setIdle() releases them when finish() runs.
    m.lstFiles.enabled = m.txtFolder.enabled = m.txtName.enabled = m.txtLineDelay.enabled = false;
    m.screen.touch();
    m_refresh.start();
    return true;
}

// Only asks the engine to stop. m_running stays true until refresh() sees an outcome other than
// Running and calls finish(). Switching the button off also tells showSnapshot not to write
// "Sending..." or "Receiving..." over this status.
void TransferWindow::cancel() {
    if (!m_running) return;
    m_transfers.abort(m_port);
    model.lblStatus.text = isAscii() && !m_info.send ? "Stopping the capture..." : "Cancelling...";
    model.cmdCancel.enabled = false;
    model.screen.touch();
}

// Returns false when the user chooses to keep the transfer, and the window then stays open.
bool TransferWindow::close() {
    if (m_running) {
        if (m_windows.parts().dialogs.message(kAskClose, Buttons::YesNo, Icon::Question) !=
            Answer::Yes)
            return false;
        // The refresh goes on hidden until the engine has stopped.
        cancel();
    }
    model.screen.visible = false;
    // After cancel() m_running is still true, so the hidden window stays loaded until finish()
    // unloads it.
    model.screen.loaded = m_running;
    model.screen.touch();
    return true;
}

void TransferWindow::useZmodem() { m_windows.window(TransferItem::ZmodemSend).open(); }

// Runs on each timer tick. The snapshot is shown before finish() is called, so the last byte and
// error counts remain on display and only the status is replaced by the result.
void TransferWindow::refresh() {
    if (!m_running) {
        m_refresh.stop();
        return;
    }
    const tr::Snapshot s = m_transfers.snapshot(m_port);
    showSnapshot(s);
    if (s.outcome != tr::Outcome::Running) finish(s);
}

void TransferWindow::showSnapshot(const tr::Snapshot& s) {
    auto& m = model;
    const tr::Stats& st = s.stats;
    // The engine's byte count is for the current file, so finished files are added up here. If the
    // last tick saw 900 of 1000 bytes and the file has ended since, 1000 is added. When several
    // files ended between two ticks, the last known size stands in for each of them.
    if (st.filesDone > m_filesSeen) {
        // The file seen last has ended: its bytes count for the rate.
        m_doneBytes += std::max(m_lastBytes, m_lastTotal) * (st.filesDone - m_filesSeen);
        m_filesSeen = st.filesDone;
    }
    m_lastBytes = st.bytes;
    m_lastTotal = st.total;
    if (!st.fileName.empty()) {
        m.lblFile.text = "File: " + st.fileName;
        // The file in progress is one past those done, capped at the list's length: with three
        // files it reads "3 of 3" even after the third is done.
        if (m_info.send && m.lstFiles.items.size() > 1)
            m.lblFile.text +=
                " (" + std::to_string(std::min<size_t>(st.filesDone + 1, m.lstFiles.items.size())) +
                " of " + std::to_string(m.lstFiles.items.size()) + ")";
    }
    if (st.filesDone > 0) m.lblFile.text += "   Files done: " + std::to_string(st.filesDone);
    if (st.total > 0) {
        // The count can pass the total, for instance when padding is included, so the bar is held
        // at 100. The total is known to be above zero here, which the division needs.
        m.progress = static_cast<int>(std::min<int64_t>(100, st.bytes * 100 / st.total));
        m.lblBytes.text = groupedNumber(st.bytes) + " of " + groupedNumber(st.total) + " bytes (" +
                          std::to_string(m.progress) + "%)";
    } else {
        m.lblBytes.text = groupedNumber(st.bytes) + " bytes";
    }
    const int64_t moved = m_doneBytes + st.bytes;
    // No rate is shown in the first half second. After that, 3000 bytes in 2000 ms give 1500 bytes
    // a second, shown as "1.5 KB/s", and 4500 bytes still to come read "About 3 s left". A rate
    // that rounds down to 0 must not reach the division for the time left.
    if (s.elapsedMs >= 500 && moved > 0) {
        const int64_t rate = moved * 1000 / s.elapsedMs;
        m.lblRate.text = rateText(rate);
        if (st.total > st.bytes && rate > 0)
            m.lblTimeLeft.text =
                "About " + transferDurationText((st.total - st.bytes) * 1000 / rate) + " left";
        else
            m.lblTimeLeft.text.clear();
    }
    m.lblErrors.text = "Errors: " + std::to_string(st.errors);
    if (st.errors > 0 && !lastErrorText(st.lastError).empty())
        m.lblErrors.text += " (last: " + lastErrorText(st.lastError) + ")";
    // "Waiting for the sender..." stays until a first byte or file has arrived. The Cancel
    // button's state keeps "Cancelling..." from being overwritten.
    if (s.outcome == tr::Outcome::Running && m.cmdCancel.enabled && (st.bytes > 0 || st.filesDone))
        m.lblStatus.text = m_info.send ? "Sending..." : isAscii() ? "Capturing..." : "Receiving...";
    m.screen.touch();
}

// Ends the running state on the window's side: it stops the timer, puts the outcome into words and
// unlocks the inputs. The choices stay in place, so the same transfer can be started again.
void TransferWindow::finish(const tr::Snapshot& s) {
    auto& m = model;
    m_running = false;
    m_outcome = s.outcome;
    m_refresh.stop();
    const int files = s.stats.filesDone;
    switch (s.outcome) {
        case tr::Outcome::Success:
            m.progress = 100;
            m.lblTimeLeft.text.clear();
            if (isAscii() && !m_info.send) {
                m.lblStatus.text = "Capture saved: " + groupedNumber(s.stats.bytes) + " bytes in " +
                                   trimmed(m.txtName.text) + ".";
                break;
            }
            m.lblStatus.text = "Transfer complete: " + std::to_string(files) +
                               (files == 1 ? " file " : " files ") +
                               (m_info.send ? "sent." : "received.");
            break;
        case tr::Outcome::Aborted:
            // An abort can come from the user or from the port being closed; only the reason text
            // "Stopped" tells them apart, so the two spellings must agree.
            m.lblStatus.text = s.reason == "Stopped" ? "Transfer stopped: the port was closed."
                                                     : "Transfer cancelled.";
            break;
        default:
            m.lblStatus.text = "Transfer failed: " + (s.reason.empty() ? "unknown" : s.reason);
            break;
    }
    // Completes a close() made during the transfer: the window was hidden then but had to stay
    // loaded until now.
    if (!model.screen.visible) model.screen.loaded = false;
    setIdle();
}

// ------------------------------------------------------------ the windows

TransferWindows::TransferWindows(Parts parts)
    : m_parts(parts), m_transfers(std::make_unique<tr::PortTransfers>(parts.serial)) {}

TransferWindows::~TransferWindows() {
    // The transfers end before the windows that show them.
    m_transfers.reset();
}

// Windows are created on first use and then kept, so later openings find the same object with its
// files and name. Each has its own heap allocation, and the reference returned stays valid as long
// as the slot holds it.
TransferWindow& TransferWindows::window(TransferItem item) {
    auto& slot = m_windows[static_cast<int>(item)];
    if (!slot) slot = std::make_unique<TransferWindow>(*this, *m_transfers, item);
    return *slot;
}

bool TransferWindows::open(const std::string& menuCaption) {
    const auto item = transferItemByCaption(menuCaption);
    if (!item) return false;
    window(*item).open();
    return true;
}

// Opens the ZMODEM receive window and starts it without a click, using the folder that open() has
// just filled in from the settings.
bool TransferWindows::zmodemAutoReceive() {
    TransferWindow& w = window(TransferItem::ZmodemReceive);
    // Already receiving: the waiting bytes are its own.
    if (w.running()) return true;
    w.open();
    // Nothing else may read the port while the engine does.
    m_parts.timers.Timer3.stop();
    // If start() refuses, the reason is in the status line of the window just opened; the return
    // value does not report it.
    w.start();
    return true;
}

}  // namespace nvx::ui
