// XMODEM (128-byte blocks, additive checksum), XMODEM-CRC (CRC-16),
// XMODEM-1K and YMODEM batch as one state machine, either direction.
//
// Like every transfer engine it does no I/O and reads no clock (see
// transfer/Engine.h). A block is SOH (128 bytes) or STX (1024 bytes), the
// block number and its complement, the data, and a one-byte sum or a
// two-byte CRC; every block waits for its ACK. The receiver asks with 'C'
// for CRC blocks or NAK for checksum blocks.
//
// YMODEM sends block 0 before each file with the name, the exact length and
// the modification time, and an empty block 0 at the end of the batch; the
// receiver writes exactly the length. XMODEM carries no name and no length:
// the receiver stores every byte of every block, padding (SUB) included,
// under the name it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/transfer/Engine.h"

namespace nvx::platform::transfer::xmodem {

enum class Variant { Xmodem, XmodemCrc, Xmodem1k, Ymodem };
enum class Role { Send, Receive };

struct Settings {
    Variant variant = Variant::XmodemCrc;
    int timeoutMs = 10000;  // silence before a block (or a request) is sent again
    int retryLimit = 10;    // times one block is sent again before giving up
    // Receiving XMODEM: the name to store the file under.
    std::string receiveName = "received.bin";
};

// Block checks.
uint16_t crc16(const char* data, size_t n);
uint8_t checksum(const char* data, size_t n);

constexpr char SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, SUB = 0x1A;

class Engine : public transfer::Engine {
public:
    Engine(Role role, const Settings& settings);

    // Sending: the files, in order (XMODEM sends only the first).
    void setSources(std::vector<FileSource*> sources) { m_sources = std::move(sources); }
    void setSink(FileSink* sink) { m_sink = sink; }

    void start(int64_t nowMs) override;
    void receive(const char* data, size_t n, int64_t nowMs) override;
    using transfer::Engine::receive;
    void tick(int64_t nowMs) override;
    void abort(int64_t nowMs) override;
    void lineFailed(const std::string& why) override;
    std::string takeOutput() override;
    void written(int64_t nowMs) override;
    int64_t nextDeadline() const override;
    bool finished() const override { return m_outcome != Outcome::Running; }
    Outcome outcome() const override { return m_outcome; }
    const std::string& failureReason() const override { return m_reason; }
    const Stats& stats() const override { return m_stats; }
    std::string stateName() const { return toString(m_state); }

private:
    enum class State {
        Idle,
        SendWaitStart,   // waiting for the receiver's 'C' or NAK
        SendBlock,       // a block is out, waiting for its ACK
        SendEot,         // EOT is out, waiting for its ACK
        SendWaitNext,    // YMODEM: waiting for 'C' before the next block 0
        SendFinalBlock,  // YMODEM: the empty block 0 is out, waiting for its ACK
        ReceiveStart,    // asking for the first block with 'C' or NAK
        ReceiveBlocks,   // taking blocks until EOT
        Done,
    };
    static const char* toString(State s);

    bool crcVariant() const { return m_settings.variant != Variant::Xmodem; }
    bool batch() const { return m_settings.variant == Variant::Ymodem; }
    void emit(const std::string& bytes);
    void fail(int code, const std::string& why, bool tellPeer);
    void succeed();
    void countError(int code);

    // Sending.
    void senderByte(char c);
    void senderTimeout();
    bool nextFile();
    void sendHeaderBlock();
    void sendDataBlock();
    void sendBlock(int number, const std::string& payload);
    void resend();

    // Receiving.
    void receiverBytes();
    void startPurge();
    void receiverTimeout();
    void request();
    void takeBlock(int number, const std::string& payload);
    bool headerBlock(const std::string& payload);
    void endOfFile();

    Role m_role;
    Settings m_settings;
    State m_state = State::Idle;
    Outcome m_outcome = Outcome::Running;
    std::string m_reason;
    std::vector<FileSource*> m_sources;
    FileSink* m_sink = nullptr;
    Stats m_stats;
    std::string m_out;
    int64_t m_now = 0;
    int64_t m_waitFrom = 0;  // when what we wait on was sent (or last heard)
    int m_retries = 0;
    int m_cans = 0;  // CANs in a row from the peer

    // Sending.
    size_t m_fileIndex = 0;
    FileSource* m_source = nullptr;
    bool m_useCrc = true;
    int m_blockNo = 1;
    bool m_headerBlock = false;  // the block in flight is YMODEM's block 0 with the name
    std::string m_lastBlock;     // as sent, for a resend
    int64_t m_lastBlockBytes = 0;
    bool m_sourceDone = false;

    // Receiving.
    std::string m_in;
    int m_expected = 1;
    int m_requests = 0;
    bool m_wantCrc = true;
    bool m_fileOpen = false;
    int64_t m_length = -1;  // YMODEM's exact length, -1 unknown
    bool m_awaitHeader = false;
    bool m_eotSeen = false;
    int64_t m_lastByteAt = 0;
    bool m_purging = false;
    bool m_unwritten = false;  // output taken but not yet reported written
};

}  // namespace nvx::platform::transfer::xmodem
