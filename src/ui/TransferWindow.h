// The transfer windows of the service screen's Transfers menu (every item
// but the two Kermit ones): a model per window that chooses the files or
// the folder, runs the transfer on the open port in a thread of its own
// and shows its progress, refreshed by a program timer.
//
// Send windows take one or more files (several only for the batch
// protocols, YMODEM and ZMODEM); receive windows store into a folder,
// CCOMM.INI's PROTOCOL_DRIVE and PROTOCOL_DIRECTORY when they name one,
// else the Kermit receive folder. XMODEM carries neither name nor length,
// so its receive window asks for the name and keeps the sender's padding.
// ASCII sends a text file line by line, each line ended as command lines
// are (SEND_CRLF_WITH_CR) and followed by a pause the user sets; an ASCII
// receive captures whatever arrives until the user stops it.
// The Crystal Protocol has no public wire format and no peer: its window
// says so and offers ZMODEM instead.
//
// The Qt views render these models and forward clicks; the file and folder
// choices are set here by the view, so everything is testable without Qt.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/CommSettings.h"
#include "link/Line.h"
#include "platform/EventLoop.h"
#include "platform/Kermit.h"
#include "platform/Paths.h"
#include "platform/Serial.h"
#include "platform/transfer/Protocols.h"
#include "platform/transfer/TransferThread.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"

namespace nvx::ui {

enum class TransferItem {
    AsciiReceive,
    AsciiSend,
    Crystal,
    XmodemSend,
    XmodemReceive,
    XmodemCrcSend,
    XmodemCrcReceive,
    Xmodem1kSend,
    Xmodem1kReceive,
    YmodemSend,
    YmodemReceive,
    ZmodemSend,
    ZmodemReceive,
};
inline constexpr int kTransferItemCount = 13;

struct TransferItemInfo {
    TransferItem item;
    const char* menuCaption;                               // the Transfers menu item's caption
    const char* control;                                   // the menu item's control name
    const char* caption;                                   // the window's caption
    std::optional<platform::transfer::Protocol> protocol;  // none for Crystal and ASCII
    bool send;
};
const TransferItemInfo& transferItemInfo(TransferItem item);
// The item of a Transfers menu caption ("XMODEM Send..."); none for the
// Kermit items and unknown captions.
std::optional<TransferItem> transferItemByCaption(const std::string& menuCaption);

struct TransferWindowModel {
    ScreenState screen;
    Control lblNote{""};    // what the user should know about this protocol
    Control lblChoice{""};  // "Files to send:" / "Receive into folder:"
    ListControl lstFiles{{}, -1, true, true, true};  // the files to send (host paths)
    Control txtFolder{"", true, true, false, true};  // the receive folder (host path)
    Control lblName{"Save the file as:"};
    Control txtName{"", true, true, false,
                    true};  // XMODEM and ASCII receive: the name to store under (host)
    Control lblLineDelay{"Pause after each line (ms):"};
    Control txtLineDelay{"0"};  // ASCII send
    Control cmdChoose{""};
    Control cmdStart{"Start"};
    Control cmdCancel{"Cancel", false};
    Control cmdClose{"Close"};
    Control cmdZmodem{"Use ZMODEM Send...", true, false};  // Crystal only
    int progress = 0;                                      // percent of the current file
    Control lblFile{"", true, true, false, true};          // "File: fw.bin (2 of 3)", host names
    Control lblBytes{""};                                  // "12,345 of 100,000 bytes (12%)"
    Control lblRate{""};                                   // "9.6 KB/s"
    Control lblTimeLeft{""};                               // "About 10 s left"
    Control lblErrors{"Errors: 0"};
    // "Ready", "Sending...", the outcome; host text, as it names host files.
    Control lblStatus{"", true, true, false, true};
};

// "3 min 07 s", "12 s".
std::string transferDurationText(int64_t ms);
// "1,234,567".
std::string groupedNumber(int64_t n);

class TransferWindows;

class TransferWindow {
public:
    // One of `windows`, running its transfers on `transfers`.
    TransferWindow(TransferWindows& windows, platform::transfer::PortTransfers& transfers,
                   TransferItem item);
    ~TransferWindow();

    TransferItem item() const { return m_info.item; }
    const TransferItemInfo& info() const { return m_info; }
    TransferWindowModel model;

    // Shows the window; an idle window starts afresh with its defaults.
    void open();
    // The files to send (the view's file chooser); a protocol that takes
    // one file keeps the first.
    void setFiles(std::vector<std::string> paths);
    void setFolder(const std::string& folder);
    void setReceiveName(const std::string& name);
    void setLineDelay(const std::string& milliseconds);

    // Start: runs the transfer on the open port. False (with the reason in
    // the status line) when it could not start.
    bool start();
    // Cancel: the engine stops and tells the peer.
    void cancel();
    // Closing the window: during a transfer the user is asked first (Yes
    // cancels and closes). False when the window stays.
    bool close();
    // "Use ZMODEM Send..." of the Crystal window.
    void useZmodem();

    bool running() const { return m_running; }
    // The outcome of the last transfer (Running while one runs or none ran).
    platform::transfer::Outcome outcome() const { return m_outcome; }
    // The program timer that refreshes the progress.
    void refresh();
    platform::Timer& refreshTimer() { return m_refresh; }

    // The receive folder a window starts with.
    std::string defaultFolder() const;
    // The options the engines get from CCOMM.INI.
    platform::transfer::TransferOptions options() const;

private:
    void reset();
    void setIdle();
    void showSnapshot(const platform::transfer::Snapshot& s);
    void finish(const platform::transfer::Snapshot& s);
    // A receive that stores one file under a name the user gives.
    bool needsName() const;
    bool isAscii() const;

    TransferWindows& m_windows;
    platform::transfer::PortTransfers& m_transfers;
    const TransferItemInfo& m_info;
    platform::Timer m_refresh;
    bool m_running = false;
    int m_port = 0;
    platform::transfer::Outcome m_outcome = platform::transfer::Outcome::Running;
    // For the rate over a batch: bytes of the files finished before.
    int m_filesSeen = 0;
    int64_t m_doneBytes = 0;
    int64_t m_lastBytes = 0;
    int64_t m_lastTotal = 0;
};

// The thirteen windows and the transfers they run, one per port.
class TransferWindows {
public:
    // The seams the windows run on, the settings they read (the port, the
    // receive folder, the line ends) and the service screen's timers (the
    // reply collector stops while a transfer reads the port).
    struct Parts {
        platform::EventLoop& loop;
        Dialogs& dialogs;
        platform::SerialLibrary& serial;
        platform::KermitLibrary& kermit;
        platform::PathMap& paths;
        const link::CommSettings& settings;
        link::Timers& timers;
    };
    explicit TransferWindows(Parts parts);
    ~TransferWindows();

    TransferWindow& window(TransferItem item);
    // A Transfers menu item: shows its window. False for captions that have
    // no window here.
    bool open(const std::string& menuCaption);
    // The cycler started a ZMODEM send while the terminal ran: show the
    // ZMODEM receive window and start it at once on the bytes still waiting
    // on the port. False when it could not be shown.
    bool zmodemAutoReceive();
    platform::transfer::PortTransfers& transfers() { return *m_transfers; }
    const Parts& parts() const { return m_parts; }

private:
    Parts m_parts;
    std::unique_ptr<platform::transfer::PortTransfers> m_transfers;
    std::array<std::unique_ptr<TransferWindow>, kTransferItemCount> m_windows;
};

}  // namespace nvx::ui
