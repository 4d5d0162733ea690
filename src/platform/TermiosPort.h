// Serial ports on POSIX termios: real ports (/dev/ttyS*, /dev/ttyUSB*,
// /dev/ttyACM*) and pseudo-terminals.
//
// A port number maps to a device path through a function given at
// construction (see PortMap). The device is opened exclusively (TIOCEXCL
// and an flock), configured raw with the requested line settings, and a
// reader thread moves incoming bytes into the port's receive buffer.
//
// Speeds: every speed the driver has a constant for is used as is; 128000
// and 256000 (and any other speed without a constant) are requested as a
// custom rate where the driver allows it (Linux BOTHER), else the nearest
// standard rate below is used. One and a half stop bits are not available
// on termios: they are set as two stop bits. Mark and space parity use
// CMSPAR where the system has it.
#pragma once

#include <functional>
#include <string>

#include "platform/Serial.h"

namespace nvx::platform {

class TermiosPortBackend : public PortBackend {
public:
    using DeviceFor = std::function<std::string(int port)>;
    explicit TermiosPortBackend(DeviceFor deviceFor) : m_deviceFor(std::move(deviceFor)) {}

    PortResult open(int port, const LineSettings& line, RxBuffer& rx,
                    std::unique_ptr<PortDevice>& device) override;
    std::string describe(int port) const override { return m_deviceFor(port); }

private:
    DeviceFor m_deviceFor;
};

}  // namespace nvx::platform
