// The serial device lister on Linux: names from /dev, descriptions from /sys.
#include "platform/SerialDevices.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/FileAccess.h"

namespace fs = std::filesystem;

namespace nvx::platform {

namespace {

std::string firstLine(const fs::path& file) {
    const FileRead read = readRegularFile(file.string(), 64 * 1024);
    std::string line = read.ok() ? read.bytes.substr(0, read.bytes.find('\n')) : std::string();
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The kernel's tty name behind a device path: the last component after
// following links ("/dev/serial/by-id/usb-...-port0" -> "ttyUSB0").
std::string kernelNameOf(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    return (ec ? fs::path(path) : real).filename().string();
}

bool isPresent(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);  // follows links: a dangling by-id link is absent
}

// Whether a built-in 8250-type port has hardware behind it: the kernel
// creates ttyS0..ttyS31 whether or not there is a UART, and reports type
// 0 (unknown) for the empty ones.
bool hasHardware(const SerialDeviceRoots& roots, const std::string& name) {
    const fs::path tty = fs::path(roots.sys) / "class/tty" / name;
    std::error_code ec;
    if (!fs::exists(tty / "device", ec)) return false;
    if (name.rfind("ttyS", 0) == 0) {
        const std::string type = firstLine(tty / "type");
        return !type.empty() && type != "0";
    }
    return true;
}

// Maker, model and serial number from the nearest USB device above the
// tty in the kernel's device tree; the driver's name otherwise.
void describe(const SerialDeviceRoots& roots, SerialDevice& d) {
    d.description = d.kernelName;
    const fs::path link = fs::path(roots.sys) / "class/tty" / d.kernelName / "device";
    std::error_code ec;
    fs::path at = fs::canonical(link, ec);
    if (ec) return;
    d.hasDeviceTreeEntry = true;
    const fs::path top = fs::weakly_canonical(roots.sys, ec);
    for (; !at.empty() && at != top && at != at.root_path(); at = at.parent_path()) {
        if (fs::exists(at / "idVendor", ec) || fs::exists(at / "product", ec)) {
            d.maker = firstLine(at / "manufacturer");
            d.model = firstLine(at / "product");
            d.serial = firstLine(at / "serial");
            std::string text = d.model.empty() ? d.maker : d.model;
            if (!d.serial.empty()) text += (text.empty() ? "" : " ") + d.serial;
            if (!text.empty()) d.description = text;
            return;
        }
    }
}

void permissions(SerialDevice& d) {
    struct stat st {};
    if (::stat(d.path.c_str(), &st) != 0) return;
    if (group* g = ::getgrgid(st.st_gid)) d.group = g->gr_name;
    d.mayOpen = ::access(d.path.c_str(), R_OK | W_OK) == 0;
}

}  // namespace

SerialDevice describeSerialDevice(const std::string& path, const SerialDeviceRoots& roots) {
    if (auto network = describeNetworkDevice(path)) return *network;
    SerialDevice d;
    d.path = path;
    d.kernelName = kernelNameOf(path);
    d.present = isPresent(path);
    if (!d.present) {
        d.description = "absent";
        return d;
    }
    describe(roots, d);
    permissions(d);
    return d;
}

std::vector<SerialDevice> listSerialDevices(const SerialDeviceRoots& roots) {
    std::vector<SerialDevice> out;
    std::set<std::string> covered;
    std::error_code ec;
    std::vector<std::string> byId;
    for (fs::directory_iterator it(fs::path(roots.dev) / "serial/by-id", ec), end; !ec && it != end;
         it.increment(ec))
        byId.push_back(it->path().string());
    std::sort(byId.begin(), byId.end());
    for (const auto& p : byId) {
        if (!isPresent(p)) continue;
        SerialDevice d = describeSerialDevice(p, roots);
        covered.insert(d.kernelName);
        out.push_back(std::move(d));
    }
    std::vector<std::string> names;
    for (fs::directory_iterator it(roots.dev, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"})
            if (n.rfind(prefix, 0) == 0 && n.size() > std::string(prefix).size())
                names.push_back(n);
    }
    // ttyUSB before ttyACM before ttyS, numbers in numeric order.
    const auto rank = [](const std::string& n) {
        const int kind = n.rfind("ttyUSB", 0) == 0 ? 0 : n.rfind("ttyACM", 0) == 0 ? 1 : 2;
        const size_t digits = n.find_first_of("0123456789");
        return std::pair{kind, digits == std::string::npos ? 0L : std::atol(n.c_str() + digits)};
    };
    std::sort(names.begin(), names.end(),
              [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    for (const auto& n : names) {
        if (covered.count(n) || !hasHardware(roots, n)) continue;
        out.push_back(describeSerialDevice((fs::path(roots.dev) / n).string(), roots));
    }
    return out;
}

}  // namespace nvx::platform
