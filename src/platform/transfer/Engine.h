// What every file-transfer engine (Kermit, XMODEM, YMODEM, ZMODEM, ASCII)
// offers its caller, so one runner, one thread, one command-line tool and
// one window serve them all.
//
// An engine does no I/O of its own and never reads a clock. Bytes from the
// line are pushed in with receive(), bytes for the line are collected with
// takeOutput(), the current time (milliseconds on any steady clock) is an
// argument of every call, and files are reached through FileSource and
// FileSink. The caller pumps it: after each call write the output and call
// written(), then wait for input at most until nextDeadline() and call
// tick() when nothing came. See runTransfer() in Runner.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/transfer/Files.h"

namespace nvx::platform::transfer {

enum class Outcome { Running, Success, Failed, Aborted };

// The last error number reported in Stats::lastError (and in the port's
// transfer status).
namespace ErrorNo {
constexpr int None = 0;
constexpr int Timeout = 1;     // the peer was silent for a time-out
constexpr int Damaged = 2;     // a packet arrived with a bad block check
constexpr int Nak = 3;         // the peer asked for a packet again
constexpr int RetryLimit = 4;  // a packet was sent again too often; transfer failed
constexpr int PeerError = 5;   // the peer sent an error packet or cancelled; transfer failed
constexpr int FileError = 6;   // a local file could not be read or written; transfer failed
constexpr int Aborted = 7;     // cancelled on this side
constexpr int Protocol = 8;    // the peer broke the protocol or refused the file
constexpr int LineError = 9;   // the line failed (a write did not go out, the device went away)
}  // namespace ErrorNo

// Progress of a transfer, as the engine last saw it.
struct Stats {
    int64_t bytes = 0;   // bytes of the current file moved so far
    int64_t total = 0;   // size of the current file, 0 when unknown
    int32_t errors = 0;  // time-outs, damaged blocks and requests to resend
    int32_t lastError = ErrorNo::None;
    std::string fileName;
    int filesDone = 0;
    // What the receiver did with the last file offered beyond storing it
    // (kept an existing one, appended, refused it for want of space).
    std::string note;
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual void start(int64_t nowMs) = 0;
    virtual void receive(const char* data, size_t n, int64_t nowMs) = 0;
    void receive(const std::string& bytes, int64_t nowMs) {
        receive(bytes.data(), bytes.size(), nowMs);
    }
    virtual void tick(int64_t nowMs) = 0;
    // Stop now and tell the peer (an error packet, a cancel sequence).
    // An ASCII receive (a capture) has no end of its own: abort() is how it
    // ends, as a success with the captured file complete.
    virtual void abort(int64_t nowMs) = 0;
    // The line is gone (a write failed): stop without telling the peer.
    virtual void lineFailed(const std::string& why) = 0;

    virtual std::string takeOutput() = 0;
    // The output taken last has left the line: what waits for the peer
    // counts its time-out from now.
    virtual void written(int64_t nowMs) = 0;
    // The line carries this many bytes a second (0: unknown or unlimited).
    // An engine may then hold back output the line cannot carry soon, so
    // that what it sends later (a packet asked for again) does not queue
    // behind it; takeOutput() brings the next part.
    virtual void setLineRate(int bytesPerSecond) { (void)bytesPerSecond; }
    // When tick() next has something to do; -1 when nothing is pending.
    virtual int64_t nextDeadline() const = 0;

    virtual bool finished() const = 0;
    // After this side stopped the transfer, it may keep answering a peer
    // that did not hear the stop; keep pumping while this is true.
    virtual bool lingering(int64_t nowMs) const {
        (void)nowMs;
        return false;
    }
    virtual Outcome outcome() const = 0;
    virtual const std::string& failureReason() const = 0;
    virtual const Stats& stats() const = 0;
};

// A received file name reduced to a plain name inside the receive folder:
// no folder part (either slash), no drive, never "." or "..", no control
// characters, no leading dot. Never empty. A name in capitals only is
// lower-cased (it comes from a system without case).
std::string confineName(const std::string& name);

}  // namespace nvx::platform::transfer
