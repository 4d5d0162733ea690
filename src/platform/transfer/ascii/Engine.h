// Plain text both ways, with no protocol on the line.
//
// Sending: the file's text goes out line by line. A line end in the file
// (LF, CR LF or CR alone) is replaced by Settings::lineEnd; a last line
// without an end gets one too, and an empty file sends nothing. After each
// line's bytes have left the line the sender waits Settings::lineDelayMs
// before the next line (a peer that reads a line at a time keeps up). The
// send succeeds when every byte of the file has been written.
//
// Receiving (a capture): every byte that arrives is stored, unchanged, in
// one file until the user stops the capture with abort(), which ends it as
// a success with the file complete. There is no time-out and no other
// successful end. A write that fails ends the capture as a failure; the
// line failing ends it too, but what arrived is kept.
//
// Like every transfer engine it does no I/O and reads no clock (see
// transfer/Engine.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/transfer/Engine.h"

namespace nvx::platform::transfer::ascii {

enum class Role { Send, Receive };

struct Settings {
    std::string lineEnd = "\r\n";  // what ends every line sent
    int lineDelayMs = 0;           // pause after each line sent
    std::string receiveName = "capture.txt";
};

class Engine : public transfer::Engine {
public:
    Engine(Role role, Settings settings);

    void setSource(FileSource* source) { m_source = source; }
    void setSink(FileSink* sink) { m_sink = sink; }

    void start(int64_t nowMs) override;
    void receive(const char* data, size_t n, int64_t nowMs) override;
    using transfer::Engine::receive;
    void tick(int64_t nowMs) override;
    // Sending: stop where it is. Receiving: end the capture, keeping it.
    void abort(int64_t nowMs) override;
    void lineFailed(const std::string& why) override;
    std::string takeOutput() override;
    void written(int64_t nowMs) override;
    int64_t nextDeadline() const override;
    bool finished() const override { return m_outcome != Outcome::Running; }
    Outcome outcome() const override { return m_outcome; }
    const std::string& failureReason() const override { return m_reason; }
    const Stats& stats() const override { return m_stats; }

private:
    void produce();
    bool fill();
    void finish(Outcome outcome, int code, const std::string& why);

    Role m_role;
    Settings m_settings;
    FileSource* m_source = nullptr;
    FileSink* m_sink = nullptr;
    Outcome m_outcome = Outcome::Running;
    std::string m_reason;
    Stats m_stats;
    bool m_started = false;

    // Sending.
    std::string m_out;
    std::string m_buf;             // read from the file, not yet sent
    size_t m_pos = 0;              // next byte of m_buf
    bool m_eof = false;            // the file has no more bytes
    bool m_prevCr = false;         // the last byte taken was a CR
    bool m_lineOpen = false;       // bytes of an unended line went out
    int64_t m_consumed = 0;        // file bytes turned into output
    int64_t m_pieceConsumed = 0;   // ... up to the end of the output not yet written
    bool m_pieceEndsLine = false;  // that output ends with a line end
    bool m_unwritten = false;      // output produced, not yet reported written
    int64_t m_nextAt = -1;         // when the next piece is due

    // Receiving.
    bool m_open = false;
};

}  // namespace nvx::platform::transfer::ascii
