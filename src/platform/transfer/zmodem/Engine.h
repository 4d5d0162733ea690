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
#include <functional>
#include <string>
#include <vector>

#include "platform/transfer/Files.h"
#include "platform/transfer/zmodem/Frame.h"

namespace nvx::platform::transfer::zmodem {

struct Settings {
    int timeoutMs = 10000;        // silence before asking again
    int retryLimit = 10;          // time-outs or resend requests in a row before giving up
    bool crashRecovery = false;   // resume a file from the length already received
    bool crc32 = true;            // use CRC-32 when the receiver can check it
    bool escapeControls = false;  // receiver: ask the sender to escape every control character
    int subpacket = 1024;         // data bytes per subpacket, 64..8192
    int window = 65536;           // bytes sent ahead of the receiver's last ZACK; 0: no limit
    int burst = 8192;             // bytes of data produced per call before the output is taken
};

enum class Role { Send, Receive };
enum class Outcome { Running, Success, Failed, Aborted };

namespace ErrorNo {
constexpr int None = 0;
constexpr int Timeout = 1;     // the peer was silent for a time-out
constexpr int Damaged = 2;     // a header or subpacket arrived with a bad CRC
constexpr int Resend = 3;      // the peer asked for data again (ZRPOS, ZNAK)
constexpr int RetryLimit = 4;  // asked again too often; transfer failed
constexpr int PeerCancel = 5;  // the peer cancelled; transfer failed
constexpr int FileError = 6;   // a local file could not be read or written; transfer failed
constexpr int Aborted = 7;     // cancelled on this side
constexpr int Protocol = 8;    // the peer broke the protocol or refused a file
}  // namespace ErrorNo

struct Stats {
    int64_t bytes = 0;   // bytes of the current file moved so far (from its start)
    int64_t total = 0;   // size of the current file, 0 when unknown
    int32_t errors = 0;  // time-outs, damaged frames and resend requests
    int32_t lastError = ErrorNo::None;
    std::string fileName;
    int filesDone = 0;
    int64_t resumedFrom = 0;  // where the current file started (crash recovery)
    int filesSkipped = 0;     // files the receiver refused
};

// A received file name reduced to a plain name inside the receive folder:
// no folder part (either slash), no control characters, not hidden, never
// "." or "..", never empty.
std::string confineName(const std::string& name);

// The CAN sequence that stops a peer: ten CANs, then as many backspaces to
// wipe them from a terminal that shows them.
std::string cancelSequence();

class Engine {
public:
    Engine(Role role, const Settings& settings);

    void setSources(std::vector<FileSource*> sources) { m_sources = std::move(sources); }
    void setSink(FileSink* sink) { m_sink = sink; }
    void setLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

    void start(int64_t nowMs);
    void receive(const char* data, size_t n, int64_t nowMs);
    void receive(const std::string& bytes, int64_t nowMs) {
        receive(bytes.data(), bytes.size(), nowMs);
    }
    void tick(int64_t nowMs);
    // Stop now and tell the peer with the CAN sequence.
    void abort(int64_t nowMs);
    // The line is gone (write failed): stop without telling the peer.
    void lineFailed(const std::string& why);

    std::string takeOutput();
    // The output taken last has been written: waits for an answer count
    // their time-out from now.
    void written(int64_t nowMs);
    bool finished() const { return m_outcome != Outcome::Running; }
    Outcome outcome() const { return m_outcome; }
    const std::string& failureReason() const { return m_reason; }
    // When tick() next has something to do; -1 when nothing is pending.
    int64_t nextDeadline() const;
    const Stats& stats() const { return m_stats; }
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
    void sendRinit();
    void sendRpos();
    void requestData();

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
    std::string m_skipped;  // names of files the receiver refused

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

    // Receiving.
    Header m_fileHeader;
    bool m_fileOpen = false;
    bool m_awaitingData = false;  // ZRPOS sent, its ZDATA not seen yet
    int64_t m_lastHeard = 0;
    int m_oo = 0;  // "O"s seen after our ZFIN
};

}  // namespace nvx::platform::transfer::zmodem
