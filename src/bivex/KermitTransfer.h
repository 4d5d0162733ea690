// Kermit send and receive with the transfer status screen.
//
// Form7 (send), Form8 (receive) and TRANSFERSTAT (progress) are plain
// models here; the Qt windows render them and forward clicks. A transfer
// runs in the Kermit library's own thread; this unit hands it the
// settings, starts it and polls the serial library's transfer status every
// 100 ms, letting window events run between polls so that the Cancel
// buttons and the closing of TRANSFERSTAT reach it. They talk to the poll
// only through TransferRunning and TransferState.
//
// For a Bivex whose local software is front end 1.06 the send is a series
// of six archives (dload5, dload, dload2, dload3, dload4, dload6) with a
// blocking pause after each success; otherwise it sends dload.zip once.
// A successful send ends the program; a failed one returns to Main.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "bivex/TransferClock.h"
#include "link/CommSettings.h"
#include "link/Line.h"
#include "platform/EventLoop.h"
#include "platform/Kermit.h"
#include "platform/Paths.h"
#include "platform/Serial.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/Navigation.h"
#include "ui/SharedState.h"

namespace nvx::bivex {

struct ProgressBar {
    int value = 0;  // 0 to 100
    bool visible = true;
};

struct Form7Model {
    ui::ScreenState screen{"Kermit Send"};
    ui::Control Label1{"File Name To Send"};
    // What the send will take, shown read-only; not used for the file sent.
    ui::Control Text1{"Disk:\\path\\filename.txt"};
    ui::Control Command1{"Begin Kermit Send"};
    ui::Control Command2{"Cancel"};
    ui::Control Command3{"Browse for Files"};  // does nothing
};

struct Form8Model {
    ui::ScreenState screen{"Kermit Receive"};
    ui::Control Command1{"Begin Kermit Receive"};
    ui::Control Command2{"CANCEL"};
};

struct TransferStatModel {
    ui::ScreenState screen{"Transfer Status"};
    ProgressBar ProgressBar1;
    ui::Control Label1{"1"};  // archive of the series, or "Loading..."
    ui::Control Label8{"of 6 "};
    ui::Control Label2{""};               // bytes sent
    ui::Control Label3{""};               // total bytes
    ui::Control Text1{"", true, false};   // file name (receive)
    ui::Control Text2{"0", true, false};  // bytes received
    ui::Control Text3{"0", true, false};
    ui::Control Text4{"0", true, false};  // error count
    ui::Control Text5{"0", true, false};  // last error number
    ui::Control Text6{"0", true, false};  // mean rate, bytes per second
    ui::Control Text7{"0", true, false};  // channel efficiency, percent
    ui::Control Label4{"Errors", true, false};
    ui::Control Label5{"Error Number", true, false};
    ui::Control Label6{"Bytes/Second", true, false};
    ui::Control Label7{"Efficiency of Channel", true, false};
};

// The series of archives sent for a front end 1.06 update, in order.
inline constexpr std::array<const char*, 6> kSeriesArchives = {
    "dload5.zip", "dload.zip", "dload2.zip", "dload3.zip", "dload4.zip", "dload6.zip"};
inline constexpr const char* kSingleArchive = "dload.zip";
inline constexpr int kPollMs = 100;
inline constexpr int kPauseAfterFirstMs = 10000;
inline constexpr int kPauseAfterOthersMs = 20000;

// Rounding to the nearest whole number, halves to the even neighbour, of
// num / den (den > 0), without overflow for 32-bit inputs.
int64_t roundHalfEven(int64_t num, int64_t den);
// The line speed in thousands of bit/s, rounded: 9600 gives 10, 300 gives 0.
int32_t lineSpeedFactor(int32_t speed);
// Percent of `total` that `bytes` is, rounded, at most 100; 0 when total < 1.
int32_t percentDone(int32_t bytes, int32_t total);

// What a user can do on the send screen Form7.
class Form7Commands {
public:
    virtual ~Form7Commands() = default;
    virtual void Form7_Command1_Click() = 0;  // "Begin Kermit Send"
    virtual void Form7_Command2_Click() = 0;  // Cancel
    virtual bool Form7_Close() = 0;
};

// What a user can do on the receive screen Form8.
class Form8Commands {
public:
    virtual ~Form8Commands() = default;
    virtual void Form8_Command1_Click() = 0;  // "Begin Kermit Receive"
    virtual void Form8_Command2_Click() = 0;  // Cancel
    virtual bool Form8_Close() = 0;
};

// What a user can do on the status screen TRANSFERSTAT.
class TransferStatCommands {
public:
    virtual ~TransferStatCommands() = default;
    virtual bool TRANSFERSTAT_Close() = 0;
};

class KermitTransfer : public Form7Commands, public Form8Commands, public TransferStatCommands {
public:
    // The seams a transfer goes through.
    struct Seams {
        platform::EventLoop& loop;
        ui::Dialogs& dialogs;
        platform::SerialLibrary& serial;
        platform::KermitLibrary& kermit;
        platform::PathMap& paths;
    };
    // The records it reads and writes.
    struct Records {
        const link::CommSettings& settings;
        ui::TransferFlags& flags;
        const ui::SearchResults& found;
        ui::Form1Model& form1;  // the service terminal, back after a Cancel
        link::Timers& timers;
    };
    // `nav` shows the start and service screens and ends the program.
    KermitTransfer(Seams seams, Records records, ui::Navigation& nav)
        : m_svc(seams), m_rec(records), m_nav(nav) {}

    Form7Model form7;
    Form8Model form8;
    TransferStatModel transferStat;
    // Rate and time left of a send, shown under the status screen's counters.
    TransferProgressModel progress;

    // Form7: loaded (hidden) by the start screen; unloaded by ShutDown.
    void loadForm7();
    void unloadForm7();
    void showForm7();
    void showForm8();
    void unloadForm8();
    void showTransferStat();

    // "Begin Kermit Send" (Form7's Command1; run directly by the wizard).
    // Returns when the send or the series has ended.
    void Form7_Command1_Click() override;
    void Form7_Command2_Click() override;  // Cancel send
    void Form8_Command1_Click() override;  // "Begin Kermit Receive"
    void Form8_Command2_Click() override;  // Cancel receive
    // Closing Form7: refused while a transfer runs; otherwise as Cancel
    // without a transfer, back to the service screen. False when refused.
    bool Form7_Close() override;
    // Closing Form8: refused while a transfer runs; otherwise unloads it.
    bool Form8_Close() override;
    // Closing TRANSFERSTAT; false when the user kept it open.
    bool TRANSFERSTAT_Close() override;

    // The service screen's entries into this unit.
    void Form1_Command6_Click();  // "Kermit Send"
    void Form1_Command7_Click();  // "TransferErrorON"
    void Form1_ksend_Click();     // "Kermit Send..."
    void Form1_kreceive_Click();  // "Kermit Receive..."

    // The rate history, oldest first (for tests and the status window).
    const std::array<int32_t, 4>& rateSamples() const { return m_rates; }

private:
    enum class Direction { Send, Receive };
    // The archive the next Begin Kermit Send takes.
    std::string nextArchive() const;
    void handSettings(const char* logFile);
    void startPoll();
    // One round of the poll after the 100 ms wait and the window events.
    void pollRound(Direction dir);
    void takeRateSample(int32_t bytes);
    void runPoll(Direction dir);
    void backToServiceTerminal();
    void beginClock();
    void pauseForUnpacking(int ms);

    Seams m_svc;
    Records m_rec;
    ui::Navigation& m_nav;
    int32_t m_factor = 0;
    std::array<int32_t, 4> m_rates{};
    int64_t m_sampleSec = 0;
    int32_t m_sampleBytes = 0;
    TransferClock m_clock;
};

}  // namespace nvx::bivex
