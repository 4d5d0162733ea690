// The serial ports of this system: termios devices on POSIX systems
// (TermiosPort.h), COM ports on Windows (Win32Port.h). Both keep the same
// contract: exclusive open, the OpenCode failures with a message that names
// the fix, a reader that fills the receive buffer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Serial.h"

namespace nvx::platform {

using PortDeviceFor = std::function<std::string(int port)>;
std::unique_ptr<PortBackend> makeSystemPortBackend(PortDeviceFor deviceFor);

}  // namespace nvx::platform
