// A transfer channel on an open port (see PortChannel.h).
#include "platform/transfer/PortChannel.h"

namespace nvx::platform::transfer {

std::string PortChannel::read(int timeoutMs) {
    RxBuffer* rx = m_serial.receiveBuffer(m_port);
    if (!rx) return {};
    return rx->take(65536, timeoutMs);
}

// In pieces, each within the port's write time-out: a window of long
// packets can take far longer than that to go out on a slow line.
bool PortChannel::write(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 1024) {
        PortDevice* device = m_serial.device(m_port);
        if (!device || !device->write(bytes.substr(at, 1024), m_serial.writeTimeout(m_port)))
            return false;
    }
    return true;
}

int PortChannel::bytesPerSecond() const {
    PortDevice* device = m_serial.device(m_port);
    return device ? device->lineBytesPerSecond() : 0;
}

int64_t PortChannel::queuedBytes() const {
    PortDevice* device = m_serial.device(m_port);
    return device ? device->outputQueued() : -1;
}

// Closed under the transfer, or its device reported a hang-up, an end of
// file or an error.
bool PortChannel::lost() const {
    return !m_serial.isOpen(m_port) || !m_serial.deviceLost(m_port).empty();
}

}  // namespace nvx::platform::transfer
