// The serial devices present on this machine, for choosing a port's device
// by name. Linux: /dev/serial/by-id links first (their names survive
// re-plugging), then /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS* that have
// hardware behind them. Each is described from the kernel's device tree
// (maker, model and serial number of a USB adapter, the driver of a
// built-in port) and marked when this user may not open it. The roots are
// parameters so that a test can hand in a tree of its own. Windows: the COM
// ports the registry lists (HARDWARE\DEVICEMAP\SERIALCOMM), described by
// their friendly names from the device manager's records; the roots are
// not used.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nvx::platform {

struct SerialDeviceRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

struct SerialDevice {
    std::string path;         // what a port is mapped to (a by-id link or /dev/ttyUSB0)
    std::string kernelName;   // "ttyUSB0"
    std::string maker;        // "FTDI"
    std::string model;        // "FT232R USB UART"
    std::string serial;       // "A1B2C3"
    std::string description;  // "FT232R USB UART A1B2C3", or "ttyS0" for a built-in port
    bool present = true;
    bool hasDeviceTreeEntry = false;  // false for pseudo-terminals and the like
    bool mayOpen = true;              // false when opening it would be refused
    std::string group;                // the group that owns the device node
};

// The devices present, by-id links first, then the kernel names that no
// by-id link already stands for, each group in name order.
std::vector<SerialDevice> listSerialDevices(const SerialDeviceRoots& roots = {});

// A port's device as the port menu shows it: described when present,
// "absent" when the device is not there.
SerialDevice describeSerialDevice(const std::string& path, const SerialDeviceRoots& roots = {});

// A network address (rfc2217://, socket://) as the port lists show it:
// "terminal server lab-host:2000 (RFC 2217)", or absent with the reason
// when the address is not valid; nullopt for anything else.
std::optional<SerialDevice> describeNetworkDevice(const std::string& path);

// Text beside a port's name in the menu: "FT232R USB UART A1B2C3",
// "ttyS0", "/dev/pts/3", or "absent: <path>".
std::string portMenuNote(const SerialDevice& d);

// A COM port as Windows records it.
struct RegisteredPort {
    std::string deviceName;    // the driver's device ("\Device\VCP0")
    std::string portName;      // "COM3"
    std::string friendlyName;  // "USB Serial Port (COM3)", or empty
    std::string maker;         // "FTDI", or empty
};

// The list of devices from what Windows records: one per port name, in
// the order of their numbers (COM2 before COM10), described by the friendly
// name without its "(COMn)" or else by the driver's device name.
std::vector<SerialDevice> serialDevicesOf(const std::vector<RegisteredPort>& ports);

}  // namespace nvx::platform
