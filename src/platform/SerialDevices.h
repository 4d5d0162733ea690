// The serial devices present on this machine, for choosing a port's device
// by name: /dev/serial/by-id links first (their names survive re-plugging),
// then /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS* that have hardware behind
// them. Each is described from the kernel's device tree (maker, model and
// serial number of a USB adapter, the driver of a built-in port) and marked
// when this user may not open it. The roots are parameters so that a test
// can hand in a tree of its own.
#pragma once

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

// Text beside a port's name in the menu: "FT232R USB UART A1B2C3",
// "ttyS0", "/dev/pts/3", or "absent: <path>".
std::string portMenuNote(const SerialDevice& d);

}  // namespace nvx::platform
