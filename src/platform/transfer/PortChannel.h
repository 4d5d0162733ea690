// A transfer channel on a port that the serial library holds open: reads
// take from the port's receive buffer, writes go through its device. The
// buffer and device are looked up afresh on every call, so a port that
// went away reads as silence, fails writes and reports itself lost.
#pragma once

#include "platform/Serial.h"
#include "platform/transfer/Runner.h"

namespace nvx::platform::transfer {

class PortChannel : public Channel {
public:
    PortChannel(SerialLibrary& serial, int port) : m_serial(serial), m_port(port) {}
    std::string read(int timeoutMs) override;
    bool write(const std::string& bytes) override;
    bool lost() const override;
    int bytesPerSecond() const override;
    int64_t queuedBytes() const override;

private:
    SerialLibrary& m_serial;
    int m_port;
};

}  // namespace nvx::platform::transfer
