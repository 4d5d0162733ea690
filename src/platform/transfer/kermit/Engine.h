// The Kermit protocol engine: one file transfer, either direction, as a
// state machine.
//
// The engine does no I/O of its own. Bytes from the line are pushed in with
// receive(), bytes for the line are collected with takeOutput(), the current
// time is an argument of every call, and files are reached through the
// FileSource and FileSink interfaces. The caller pumps it: after each call
// write the output, then wait for input at most until nextDeadline() and
// call tick() when nothing came.
//
// What it speaks: Send-Init negotiation, control-prefix quoting, 8th-bit
// quoting when asked for or when the line has parity, repeat-count
// compression, block checks 1, 2 and 3, long packets, sliding windows with
// selective retransmission, time-outs with a retry limit, text mode with
// line-end conversion, attribute packets for the file's length and type.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "platform/transfer/Engine.h"
#include "platform/transfer/kermit/Packet.h"
#include "platform/transfer/kermit/SendInit.h"

namespace nvx::platform::kermit {

// The parity bit the engine itself puts on every byte it sends, for a
// device framed as 8 data bits that stands for a line of 7 data bits and
// parity (a pseudo-terminal, or a port left at 8N1 towards a 7E1 peer).
enum class Parity { None, Even, Odd, Mark, Space };

struct Settings {
    bool image = true;  // binary; false: text, line ends converted
    // 8th-bit quoting: 0 never, 1 when the line has parity, 2 always. A
    // line with parity is always asked for it: only 7 bits get through.
    int quote8 = 1;
    bool parity = false;  // the line carries parity, so only 7 data bits get through
    // Parity made here: set on every byte sent, taken off every byte read
    // (implies `parity`). The serial library's ports make their own.
    Parity lineParity = Parity::None;
    int window = 1;      // packets in flight, 1..31
    int longLength = 0;  // longest packet; 0 or up to 94 means standard packets
    int blockCheck = 1;  // 1, 2 or 3
    // Wait for the peer before sending again, counted from when the packet
    // has left the line. The shortest wait: the sender lengthens it to
    // twice the round trip measured on this line and more when its answers
    // come later (a line slower than its nominal rate, flow control), up
    // to the longest a packet's time-out field can say (94 s).
    int timeoutMs = 5000;
    int retryLimit = 10;  // times one packet is sent again before giving up
    // Prefix only the control characters a line may act on (see Encoding).
    bool lightPrefixing = false;
};

enum class Role { Send, Receive };

using transfer::confineName;
using transfer::FileSink;
using transfer::FileSource;
using transfer::Outcome;
using transfer::Stats;
namespace ErrorNo = transfer::ErrorNo;

class Engine : public transfer::Engine {
public:
    Engine(Role role, const Settings& settings);

    void setSource(FileSource* source) { m_source = source; }
    void setSink(FileSink* sink) { m_sink = sink; }
    void setLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

    void start(int64_t nowMs) override;
    void receive(const char* data, size_t n, int64_t nowMs) override;
    using transfer::Engine::receive;
    void tick(int64_t nowMs) override;
    // Stop now and tell the peer with an error packet.
    void abort(int64_t nowMs) override;
    // The line is gone (write failed): stop without a packet.
    void lineFailed(const std::string& why) override;

    // On a paced line (setLineRate) the sender puts new data packets into
    // its output only while less than about a second of line time waits
    // there; taking the output makes room for the next ones.
    std::string takeOutput() override;
    // The output taken last has left: packets in it count their time-out
    // from now. A packet is never timed out before it was reported
    // written: on a slow line a window of long packets takes longer to go
    // out than the time-out.
    void written(int64_t nowMs) override;
    void setLineRate(int bytesPerSecond) override;
    bool finished() const override { return m_outcome != Outcome::Running; }
    // After this side stopped the transfer with an error packet, the peer
    // may not have heard it (a peer that discards input it did not wait
    // for). While lingering, the engine answers whatever the peer still
    // sends with the error packet again; keep pumping until this is false.
    bool lingering(int64_t nowMs) const override {
        return finished() && !m_errorPacket.empty() && nowMs < m_lingerUntil;
    }
    Outcome outcome() const override { return m_outcome; }
    const std::string& failureReason() const override { return m_reason; }
    // When tick() next has something to do; -1 when nothing is pending.
    int64_t nextDeadline() const override;
    const Stats& stats() const override { return m_stats; }
    const Negotiated& negotiated() const { return m_neg; }
    // The sender's time-out now (see Settings::timeoutMs).
    int64_t currentTimeoutMs() const { return m_rtoMs; }
    // The longest data packet the sender builds now (grows on a clean
    // line up to the negotiated length, shrinks under errors).
    int currentPacketLength() const { return m_packetLen; }
    // The time-out this side asks of its peer in its Send-Init (seconds):
    // the configured one, or more on a line whose rate is known when the
    // longest packet needs it.
    int askedTimeoutSec() const { return m_mine.timeoutSec; }
    std::string stateName() const { return toString(m_state); }

private:
    enum class State {
        Idle,
        SendInit,        // S sent, waiting for its ACK with the receiver's parameters
        SendFile,        // F sent, waiting for the receiver to accept the name
        SendAttributes,  // A sent, waiting for the receiver to accept the file
        SendData,        // D packets in flight, waiting for their ACKs
        SendEof,         // Z sent, waiting for the receiver to close the file
        SendBreak,       // B sent, waiting for the receiver to end the batch
        ReceiveInit,     // waiting for the sender's S
        ReceiveFile,     // waiting for F (next file) or B (end of batch)
        ReceiveData,     // waiting for A, D or Z of the open file
        Done,
    };
    static const char* toString(State s);

    struct Slot {
        Packet packet;
        bool acked = false;
        int retries = 0;
        int64_t sentAt = 0;
        int64_t rawBytes = 0;    // file bytes carried, for the progress count
        bool nudged = false;     // already sent again on a repeated ACK
        bool unwritten = false;  // not yet reported written: no time-out runs
        bool taken = false;      // in output taken but not yet reported written
        int generation = 0;      // the packet length in force when it was built
    };

    void onPacket(PacketReader::Event ev, const Packet& p);
    void senderPacket(const Packet& p);
    void senderAck(Slot& slot, const std::string& data);
    void senderTimeouts();
    void measureRoundTrip(int64_t ms);
    void sendNew(char type, const std::string& data);
    void transmit(Slot& slot);
    void startData();
    void fillWindow();
    bool readMore();
    void resend(Slot& slot);
    void shrinkPackets(const Slot& failed);
    void growPackets(const Slot& acked);

    void receiverPacket(const Packet& p);
    void receiverTimeout();
    void process(const Packet& p);
    void sendAck(int seq, const std::string& data);
    void sendNak(int seq);
    void writeReceived(const std::string& bytes);
    void parseAttributes(const std::string& data);

    void emit(const Packet& p, int checkType);
    void sendError(const std::string& text);
    void countError(int code);
    int64_t partialDeadline() const;
    int64_t receiveTimeout() const;
    void fail(int code, const std::string& reason, bool tellPeer = true);
    void succeed();
    void setState(State s);
    void log(const std::string& line);
    std::string decoded(const std::string& data) const;

    Role m_role;
    Settings m_settings;
    State m_state = State::Idle;
    Outcome m_outcome = Outcome::Running;
    std::string m_reason;
    FileSource* m_source = nullptr;
    FileSink* m_sink = nullptr;
    std::function<void(const std::string&)> m_log;

    PacketReader m_reader;
    std::string m_out;
    int64_t m_now = 0;
    int64_t m_lastByteAt = 0;
    SendInitParams m_mine;
    Negotiated m_neg;
    int m_checkType = 1;
    Stats m_stats;

    // Sending.
    std::deque<Slot> m_window;  // oldest first
    int m_nextSeq = 0;
    std::string m_readBuf;
    size_t m_readPos = 0;
    bool m_endOfFile = false;
    bool m_discard = false;    // the receiver asked to stop the file
    int64_t m_sentRaw = 0;     // file bytes put into data packets
    size_t m_outputAhead = 0;  // most output held for the line; 0: no limit
    int64_t m_rtoMs = 0;       // the time-out in use
    int64_t m_waitMs = 0;      // the shortest time-out, asked of the peer too
    int64_t m_srttMs = -1;     // smoothed round trip; -1 before the first
    int64_t m_rttVarMs = 0;    // its mean deviation
    // Data packets start short and grow while the line carries them
    // cleanly; a packet sent again halves the length (see shrinkPackets).
    int m_packetLen = 0;   // longest data packet now (its LEN); 0: not started
    int m_generation = 0;  // changes with every change of m_packetLen
    int m_cleanAcks = 0;   // packets of this length acknowledged at the first try

    // Receiving.
    int m_expected = 0;
    std::map<int, Packet> m_held;        // arrived ahead of a missing one
    std::array<std::string, 64> m_acks;  // last ACK sent for each sequence number
    int m_retries = 0;
    int64_t m_lastHeard = 0;
    bool m_fileOpen = false;
    bool m_text = false;
    bool m_pendingCr = false;

    // After an error packet.
    std::string m_errorPacket;
    int64_t m_errorSentAt = 0;
    int64_t m_lingerUntil = 0;
    int64_t m_lingerEnd = 0;  // lingering never goes past this
    int m_cancelRepeats = 0;  // times a cancel's error packet went again unasked
};

}  // namespace nvx::platform::kermit
