// Serial ports across the network: a port's device may be a terminal
// server's address instead of a device path.
//
//   rfc2217://host:port  a telnet port with the com port option: the line's
//                        speed, data bits, parity, stop bits, flow control,
//                        DTR and RTS are set through the server, and data
//                        passes in binary mode (IAC doubled).
//   socket://host:port   a raw TCP port: bytes only; the line settings are
//                        whatever the server was configured with.
//
// Both are plain text on the network (see README, "A cycler on the
// network", for tunnelling them through ssh). A connection that ends, a
// server that goes away or resets shows as a lost device, like a pulled
// cable; a server that accepts and never answers the line settings is
// given up with a message that names its address.
#pragma once

#include <memory>
#include <string>

#include "platform/LineDevice.h"
#include "platform/Result.h"
#include "platform/Serial.h"
#include "platform/SystemPorts.h"

namespace nvx::platform {

struct NetAddress {
    enum class Kind { Rfc2217, Raw };
    Kind kind = Kind::Raw;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    int port = 0;
    std::string text() const;   // "rfc2217://host:port"
    std::string where() const;  // "host:port", for messages
};

// Whether a device names a network port (by its scheme), so that its
// faults are told as an address's, not as a device path's.
bool isNetAddress(const std::string& device);
// The address, or why it is not one (naming the form to use).
Result<NetAddress> parseNetAddress(const std::string& device);
// For a device that looks like "host:port" without a scheme: the sentence
// that names the two forms to use instead; empty otherwise.
std::string netAddressHint(const std::string& device);

// How long a connection may take, and how long a server that accepted may
// take to answer the line settings.
constexpr int kNetConnectTimeoutMs = 5000;
constexpr int kNetAnswerTimeoutMs = 5000;

// The system's ports with network addresses beside them: a port whose
// device is an address is opened over TCP, every other one by `system`.
std::unique_ptr<PortBackend> withNetworkPorts(std::unique_ptr<PortBackend> system,
                                              PortDeviceFor deviceFor);

// A network port as a raw line (LineDevice::open hands addresses here): 8
// data bits, no parity, one stop bit, no flow control; `speed` 0 leaves
// the server's speed.
std::unique_ptr<LineDevice> openNetLine(const NetAddress& address, int speed, std::string* error);

}  // namespace nvx::platform
