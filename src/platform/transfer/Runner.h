// Runs a transfer engine to the end on a byte channel in real time: the
// calling thread writes what the engine produces, waits for input no
// longer than the engine's next time-out, and checks an abort flag at
// least every 50 ms.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/transfer/Engine.h"

namespace nvx::platform::transfer {

class Channel {
public:
    virtual ~Channel() = default;
    // Bytes that arrive within timeoutMs (empty when none).
    virtual std::string read(int timeoutMs) = 0;
    // Write every byte; false when the line failed.
    virtual bool write(const std::string& bytes) = 0;
    // The line is known to be gone (the device vanished, the far end hung
    // up): the transfer cannot go on.
    virtual bool lost() const { return false; }
    // Bytes a second the line carries; 0 when unknown or unlimited. A
    // paced channel gets no more than a fraction of a second of output
    // ahead of the line.
    virtual int bytesPerSecond() const { return 0; }
};

// A channel on a file descriptor (a pseudo-terminal or serial device).
class FdChannel : public Channel {
public:
    explicit FdChannel(int fd, int bytesPerSecond = 0) : m_fd(fd), m_bps(bytesPerSecond) {}
    std::string read(int timeoutMs) override;
    bool write(const std::string& bytes) override;
    int bytesPerSecond() const override { return m_bps; }

private:
    int m_fd;
    int m_bps;
};

// Milliseconds on the steady clock.
int64_t steadyNowMs();

// Start the engine and pump it until it finishes or *abort becomes true,
// and on while it lingers after an error packet. On a paced channel the
// engine is told the line's rate, and the output goes out in pieces of a
// tenth of a second of line time, never more than a fraction of a second
// ahead of the line, with the engine fed and the abort flag checked between
// pieces. Output is taken from the engine only once the last of it has
// been written, and the engine hears that it was written only when it can
// have left the line, so its time-outs do not run while its packets still
// wait in a queue. `progress` (may be empty) is called after every round;
// engine.finished() tells when the outcome is known, which may be a little
// before this returns.
// `quit` (may be null) ends the pump at once, lingering or not: for shutting
// down.
Outcome runTransfer(Engine& engine, Channel& channel, const std::atomic<bool>* abort,
                    const std::function<void(const Engine&)>& progress = {},
                    const std::atomic<bool>* quit = nullptr);

}  // namespace nvx::platform::transfer
