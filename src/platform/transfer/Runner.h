// Runs a transfer engine to the end on a byte channel in real time: the
// calling thread writes what the engine produces, waits for input no
// longer than the engine's next time-out, and checks an abort flag at
// least every 50 ms.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/LineDevice.h"
#include "platform/transfer/Engine.h"

namespace nvx::platform::transfer {

// Milliseconds on the steady clock.
int64_t steadyNowMs();

class Channel {
public:
    virtual ~Channel() = default;
    // Bytes that arrive within timeoutMs (empty when none).
    virtual std::string read(int timeoutMs) = 0;
    // Write every byte; false when the line failed.
    virtual bool write(const std::string& bytes) = 0;
    // The line is known to be gone (the device vanished, reported a
    // hang-up, an end of file or an error): the transfer cannot go on.
    virtual bool lost() const { return false; }
    // Bytes a second the line carries; 0 when unknown or unlimited. A
    // paced channel gets no more than a fraction of a second of output
    // ahead of the line.
    virtual int bytesPerSecond() const { return 0; }
    // Bytes written that have not left the line yet (the device's output
    // queue); -1 when the device cannot tell (a pseudo-terminal, memory).
    virtual int64_t queuedBytes() const { return -1; }
    // The clock the transfer runs on, in milliseconds; read() waits on it.
    virtual int64_t nowMs() const { return steadyNowMs(); }
};

// A channel on a file descriptor (a pseudo-terminal or serial device), on
// POSIX systems. A hang-up, an end of file or a read error marks it lost.
class FdChannel : public Channel {
public:
    explicit FdChannel(int fd, int bytesPerSecond = 0);
    std::string read(int timeoutMs) override;
    bool write(const std::string& bytes) override;
    bool lost() const override { return m_lost; }
    int bytesPerSecond() const override { return m_bps; }
    int64_t queuedBytes() const override;

private:
    int m_fd;
    int m_bps;
    bool m_queueKnown = false;  // a serial device reports its output queue
    bool m_lost = false;
};

// A channel on a raw line device (the transfer tool's). Bytes a second as
// given; a lost device marks it lost.
class LineChannel : public Channel {
public:
    LineChannel(LineDevice& device, int bytesPerSecond) : m_device(device), m_bps(bytesPerSecond) {}
    std::string read(int timeoutMs) override { return m_device.read(timeoutMs); }
    bool write(const std::string& bytes) override;
    bool lost() const override { return m_device.lost(); }
    int bytesPerSecond() const override { return m_bps; }
    int64_t queuedBytes() const override { return m_device.outputQueued(); }

private:
    LineDevice& m_device;
    int m_bps;
};

// Start the engine and pump it until it finishes or *abort becomes true,
// and on while it lingers after an error packet. Time is the channel's
// clock.
//
// Output is taken from the engine only once the last of it has left the
// line, and the engine hears written() only then, so its time-outs do not
// run while its packets still wait in a queue. When the line has left is
// known from the device's output queue where it reports one; on a paced
// line that does not (a pseudo-terminal standing for a serial line) it is
// estimated from the nominal rate. On a paced channel the engine is told
// the line's rate, and the output goes out in pieces of a tenth of a second
// of line time, never more than a fifth of a second ahead of the line, with
// the engine fed and the abort flag checked between pieces.
//
// A lost line ends the transfer at once ("line lost"). After an abort the
// engine's stop goes out first; the pump then waits only while the peer
// keeps talking, and never longer than a second in all.
//
// `progress` (may be empty) is called after every round; engine.finished()
// tells when the outcome is known, which may be a little before this
// returns. `quit` (may be null) ends the pump at once, lingering or not:
// for shutting down.
Outcome runTransfer(Engine& engine, Channel& channel, const std::atomic<bool>* abort,
                    const std::function<void(const Engine&)>& progress = {},
                    const std::atomic<bool>* quit = nullptr);

}  // namespace nvx::platform::transfer
