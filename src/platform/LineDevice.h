// A serial device opened raw for the command-line tools (the transfer
// tool, the simulated cycler): bytes in and out without the serial
// library's port numbers and receive buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace nvx::platform {

class LineDevice {
public:
    virtual ~LineDevice() = default;

    // Opens `path` raw: 8 data bits, no parity, one stop bit, no flow
    // control; a `speed` of 0 leaves the line's speed as it is. Null with
    // the cause in `error` (which names the fix where there is one). A
    // line that `outlivesHangUps` is never lost: after a hang-up it waits
    // for the far end to come back (a server's line).
    // A network address (rfc2217://host:port, socket://host:port; see
    // NetPort.h) is a line too.
    static std::unique_ptr<LineDevice> open(const std::string& path, int speed, std::string* error,
                                            bool outlivesHangUps = false);
    // A line served on a TCP port ("2000", "0" for any free one, or
    // "host:port"): one raw connection at a time; when it ends, the next
    // caller is waited for, and the far end counts as having let go.
    // `address` gets the socket:// address callers give.
    static std::unique_ptr<LineDevice> listen(const std::string& hostPort, std::string* address,
                                              std::string* error);
    // A new pseudo-terminal whose far end (its name in `path`) stays open
    // while programs open and close it; null where the system has none.
    static std::unique_ptr<LineDevice> openPseudoTerminal(std::string* path, std::string* error);

    // The bytes that arrive within timeoutMs (empty when none).
    virtual std::string read(int timeoutMs) = 0;
    // Writes what the line takes within timeoutMs; how many bytes it took.
    virtual size_t write(const char* data, size_t n, int timeoutMs) = 0;
    // The device has gone (unplugged, hung up, its far end closed for good).
    virtual bool lost() const = 0;
    // Bytes written that have not left the line; -1 when the device cannot
    // tell (a pseudo-terminal).
    virtual int64_t outputQueued() const { return -1; }
    virtual void discardOutput() {}
    // Start noticing when the program at the far end lets go of the line
    // (closes a pseudo-terminal, drops DTR on a cable); false where that
    // cannot be seen.
    virtual bool watchFarEnd() { return false; }
    // Whether it let go since the last call.
    virtual bool farEndDropped() { return false; }
};

}  // namespace nvx::platform
