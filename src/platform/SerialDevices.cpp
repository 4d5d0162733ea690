// What the serial device lists share on every system.
#include "platform/SerialDevices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "platform/NetPort.h"

namespace nvx::platform {

// Absence is tested first because a rejected network address has both flags false and would
// otherwise show as a bare path, like a pseudo-terminal. The reason kept in its description does
// not appear in this note.
std::string portMenuNote(const SerialDevice& d) {
    if (!d.present) return "absent: " + d.path;
    if (!d.hasDeviceTreeEntry) return d.path;  // a pseudo-terminal
    return d.description;
}

std::optional<SerialDevice> describeNetworkDevice(const std::string& path) {
    if (!isNetAddress(path)) return std::nullopt;
    SerialDevice d;
    d.path = path;
    const auto address = parseNetAddress(path);
    d.present = address.ok();
    // A valid address has no device tree entry either, but the flag makes portMenuNote() show the
    // description instead of the bare path.
    d.hasDeviceTreeEntry = d.present;
    if (!address)
        d.description = address.error();
    else
        d.description = address->kind == NetAddress::Kind::Rfc2217
                            ? "terminal server " + address->where() + " (RFC 2217)"
                            : "TCP port " + address->where() + " (raw)";
    return d;
}

namespace {

// "COM10" -> 10; names that are not COMn sort after every COMn.
long portNumber(const std::string& name) {
    // The length test sends a bare "COM" to the fallback, since all_of() over no characters is
    // true.
    if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(name[2])) == 'M' &&
        std::all_of(name.begin() + 3, name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::atol(name.c_str() + 3);
    return 1L << 30;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::vector<SerialDevice> serialDevicesOf(const std::vector<RegisteredPort>& ports) {
    std::vector<RegisteredPort> sorted = ports;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const long na = portNumber(a.portName), nb = portNumber(b.portName);
        // Names without a number share one sort value and are ordered by their text, compared
        // without case. Equal names keep their input order, so the first record of a port is the
        // one kept below.
        return na != nb ? na < nb : upper(a.portName) < upper(b.portName);
    });
    std::vector<SerialDevice> out;
    std::set<std::string> seen;
    for (const RegisteredPort& p : sorted) {
        if (p.portName.empty() || !seen.insert(upper(p.portName)).second) continue;
        SerialDevice d;
        d.path = p.portName;
        d.kernelName = p.deviceName;
        d.maker = p.maker;
        d.hasDeviceTreeEntry = true;
        std::string model = p.friendlyName;
        const std::string suffix = " (" + p.portName + ")";
        // Strictly longer, so a friendly name that is nothing but the suffix stays whole. "USB
        // Serial Port (COM3)" has 22 characters and the suffix 7, which leaves the 15 of "USB
        // Serial Port".
        if (model.size() > suffix.size() &&
            upper(model.substr(model.size() - suffix.size())) == upper(suffix))
            model.resize(model.size() - suffix.size());
        d.model = model;
        if (!model.empty()) {
            d.description = model;
        } else {
            // Without a model the last part of the driver's name serves: "\Device\VCP0" gives
            // "VCP0". A name that is empty or ends in a backslash leaves nothing, and the port
            // name steps in.
            const size_t slash = p.deviceName.find_last_of('\\');
            d.description =
                slash == std::string::npos ? p.deviceName : p.deviceName.substr(slash + 1);
            if (d.description.empty()) d.description = p.portName;
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace nvx::platform
