// The ZMODEM protocol engine: a batch of files sent, or received, as a
// state machine.
//
// Like the Kermit engine it does no I/O of its own: bytes from the line are
// pushed in with receive(), bytes for the line are collected with
// takeOutput(), the current time is an argument of every call, and files
// are reached through FileSource and FileSink. The caller pumps it: after
// each call write the output (then call written()), wait for input at most
// until nextDeadline() and call tick() when nothing came. While the sender
// streams, nextDeadline() is "now" until the burst is taken, so a pump that
// writes what it gets and asks again keeps the line full.
//
// What it speaks: ZRQINIT/ZRINIT/ZFILE/ZDATA/ZEOF/ZFIN, ZSKIP, ZRPOS error
// recovery, ZACK windows, hex and binary headers with CRC-16 or CRC-32,
// ZDLE escaping (of every control character when the receiver asks), crash
// recovery (ZCRESUM: go on from the length already received), cancel with
// the CAN sequence both ways.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/transfer/Engine.h"
#include "platform/transfer/zmodem/Frame.h"

namespace nvx::platform::transfer::zmodem {

struct Settings {
    int timeoutMs = 10000;       // silence before asking again
    int retryLimit = 10;         // time-outs or resend requests in a row before giving up
    bool crashRecovery = false;  // resume a file from the length already received
    bool crc32 = true;           // use CRC-32 when the receiver can check it
    // Escape every control character: a sender does so, a receiver asks the
    // sender to.
    bool escapeControls = false;
    int subpacket = 1024;  // data bytes per subpacket, 64..8192
    // Bytes sent ahead of the receiver's last ZACK. -1: sized to the line
    // (see Engine::window()); 0: no limit, the sender never asks; above 0:
    // that many, with a ZCRCQ asking for a ZACK every quarter window. What
    // the window lets out may sit in the line's buffers, so a quarter
    // window must pass the line well within the time-out (4 KiB: 4.3 s at
    // 9600 bit/s).
    int window = -1;
    int burst = 8192;  // bytes of data produced per call before the output is taken
};

enum class Role { Send, Receive };

// The CAN sequence that stops a peer: ten CANs, then as many backspaces to
// wipe them from a terminal that shows them.
std::string cancelSequence();

class Engine : public transfer::Engine {
public:
    Engine(Role role, const Settings& settings);

    void setSources(std::vector<FileSource*> sources) { m_sources = std::move(sources); }
    void setSink(FileSink* sink) { m_sink = sink; }
    void setLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

    void start(int64_t nowMs) override;
    void receive(const char* data, size_t n, int64_t nowMs) override;
    using transfer::Engine::receive;
    void tick(int64_t nowMs) override;
    // Stop now and tell the peer with the CAN sequence.
    void abort(int64_t nowMs) override;
    // The line is gone (write failed): stop without telling the peer.
    void lineFailed(const std::string& why) override;

    std::string takeOutput() override;
    // The output taken last has been written: waits for an answer count
    // their time-out from now.
    void written(int64_t nowMs) override;
    bool finished() const override { return m_outcome != Outcome::Running; }
    // After a CAN sequence the engine drains what the peer still sends
    // for a few seconds, so a peer busy writing gets to read the cancel.
    bool lingering(int64_t nowMs) const override;
    Outcome outcome() const override { return m_outcome; }
    const std::string& failureReason() const override { return m_reason; }
    // When tick() next has something to do; -1 when nothing is pending.
    int64_t nextDeadline() const override;
    const Stats& stats() const override { return m_stats; }
    void setLineRate(int bytesPerSecond) override;
    // The sender's window now and how often it asks for a ZACK (bytes;
    // 0: no window). Sized to the line, the window starts at 16 KiB with a
    // question every 4 KiB; once the line's rate is known (given, or
    // measured from the ZACKs) a question goes every few seconds of line
    // time and the window holds two questions' worth plus what the round
    // trip keeps on the way, so the line never waits for a ZACK.
    int64_t window() const { return m_window; }
    int64_t askEvery() const { return m_askEvery; }
    // Where the current file started: above 0 when it goes on from a
    // partial copy (crash recovery).
    int64_t resumedFrom() const { return m_resumedFrom; }
    int filesSkipped() const { return m_filesSkipped; }  // refused by the receiver
    std::string stateName() const { return toString(m_state); }

private:
    enum class State {
        Idle,
        SendInit,     // ZRQINIT sent, waiting for the receiver's ZRINIT
        SendFile,     // ZFILE sent, waiting for ZRPOS (where to start) or ZSKIP
        SendData,     // streaming ZDATA subpackets; ZACK and ZRPOS may come
        SendEof,      // ZEOF sent, waiting for ZRINIT (file closed) or ZRPOS
        SendFin,      // ZFIN sent, waiting for the receiver's ZFIN
        ReceiveInit,  // ZRINIT sent, waiting for ZFILE or ZFIN
        ReceiveData,  // ZRPOS sent, taking ZDATA frames until ZEOF
        ReceiveFin,   // ZFIN answered, waiting for "OO"
        Done,
    };
    static const char* toString(State s);

    void onEvent(Reader::Event ev);
    void senderHeader(const Header& h);
    void receiverHeader(const Header& h);
    void receiverData();
    void onTimeout();
    int64_t receiveDeadline() const;

    void sendHeader(const Header& h, HeaderForm form);
    void sendHex(const Header& h) { sendHeader(h, HeaderForm::Hex); }
    void sendBin(const Header& h);
    void expectAnswer();
    void nextFile();
    void sendFileInfo();
    void restartData(int64_t pos);
    void produce();
    bool canProduce() const;
    void sendEof();
    void acceptFile(const std::string& info);
    bool refuseFile(const std::string& note, bool failAtEnd = false);
    void sendRinit();
    void sendRpos();
    void requestData();

    void sizeWindow();
    void learnFromAck();
    void sendCancel();
    void countError(int code);
    bool retry(int code);  // false when over the limit (and failed)
    void fail(int code, const std::string& reason, bool tellPeer = true);
    void succeed();
    void closeSink(bool complete);
    void setState(State s);
    void log(const std::string& line);

    Role m_role;
    Settings m_settings;
    State m_state = State::Idle;
    Outcome m_outcome = Outcome::Running;
    std::string m_reason;
    std::vector<FileSource*> m_sources;
    FileSink* m_sink = nullptr;
    std::function<void(const std::string&)> m_log;

    Reader m_reader;
    Escaper m_escaper;
    std::string m_out;
    int64_t m_now = 0;
    int64_t m_deadline = -1;  // when the awaited answer is overdue
    bool m_deadlineAfterWrite = false;
    int m_retries = 0;
    Stats m_stats;
    int64_t m_cancelSentAt = 0;
    int64_t m_lingerEnd = -1;  // after a CAN sequence: drain the line until then
    std::string m_skipped;     // names of files the receiver refused
    int m_filesSkipped = 0;
    int64_t m_resumedFrom = 0;

    // Sending.
    size_t m_fileIndex = 0;
    FileSource* m_source = nullptr;
    HeaderForm m_dataForm = HeaderForm::Bin16;
    int m_rxBufLen = 0;  // receiver's buffer, 0: it takes a full stream
    bool m_needDataHeader = false;
    bool m_waitAck = false;  // a ZCRCW went out; nothing more until its ZACK
    int64_t m_pos = 0;       // next file byte to send (sender) or expected (receiver)
    int64_t m_acked = 0;     // receiver's last ZACK position
    int64_t m_sinceQ = 0, m_sinceW = 0;
    int64_t m_lastRpos = -1;
    int m_blockLen = 1024;  // data bytes per subpacket now (less after repeated damage)
    std::string m_chunk;
    // The window (see window()): what is known of the line.
    int64_t m_window = 0, m_askEvery = 0;
    int64_t m_lineRate = 0;      // bytes a second, given by the caller; 0 unknown
    int64_t m_measuredRate = 0;  // bytes a second the receiver confirmed
    int64_t m_rttMs = -1;        // shortest question-to-answer time seen
    int64_t m_rateFromPos = 0, m_rateFromAt = 0;
    int64_t m_fileInfoAt = -1;  // when the ZFILE went out; -2 while not yet written
    std::deque<std::pair<int64_t, int64_t>> m_asks;  // ZCRCQ position, when written (-1: not yet)

    // Receiving.
    Header m_fileHeader;
    bool m_fileOpen = false;
    bool m_awaitingData = false;  // ZRPOS sent, its ZDATA not seen yet
    int64_t m_lastHeard = 0;
    int64_t m_lastProgress = 0;  // a header taken or data written
    int m_oo = 0;                // "O"s seen after our ZFIN
    std::string m_refused;       // files refused for want of space
};

}  // namespace nvx::platform::transfer::zmodem
