// The serial device lister on Windows: the ports from the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM, described by the device manager's friendly
// names (SetupAPI) where it has them.
#include "platform/SerialDevices.h"

#include <windows.h>
// SetupAPI and the device classes need the definitions above.
#include <devguid.h>
#include <setupapi.h>

#include <map>

#include "platform/win/Wide.h"

namespace nvx::platform {

namespace {

// Port names are compared and used as map keys in this form, so "com3" and "COM3" meet.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives an empty list when the key cannot be opened. The last two fields of each entry stay empty
// here; listSerialDevices fills them.
std::vector<RegisteredPort> registryPorts() {
    std::vector<RegisteredPort> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[256];
        // RegEnumValueW overwrites both lengths with what it found, so they are set afresh for
        // each value. The name is counted in characters, the data in bytes.
        DWORD nameLength = 256, dataBytes = sizeof data, type = 0;
        const LONG r = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        // The stored size usually includes the terminating zero: "COM3" comes as 10 bytes, 5
        // characters, and the loop below trims it to 4. Left in, the zero would spoil later
        // comparisons.
        std::wstring port(data, dataBytes / sizeof(wchar_t));
        while (!port.empty() && port.back() == L'\0') port.pop_back();
        out.push_back({win::narrow(std::wstring(name, nameLength)), win::narrow(port), "", ""});
    }
    RegCloseKey(key);
    return out;
}

// Empty when the device lacks the property. The size passed is one wchar_t short of the zeroed
// buffer, so the text is terminated even if the stored value is not.
std::string deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    wchar_t buf[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                           reinterpret_cast<BYTE*>(buf), sizeof buf - 2, nullptr))
        return {};
    return win::narrow(buf);
}

struct Details {
    std::string friendlyName, maker;
};

// Friendly names and makers of the present ports, by port name.
std::map<std::string, Details> portDetails() {
    std::map<std::string, Details> out;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVINFO_DATA info{};
    // SetupAPI checks this size and refuses the structure without it.
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not as null like most registry
        // functions.
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t port[64] = {};
        DWORD bytes = sizeof port - 2, type = 0;
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                             &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        if (!named) continue;
        // Keyed by the upper-case port name, which is how listSerialDevices looks it up.
        out[upper(win::narrow(port))] = {deviceProperty(set, info, SPDRP_FRIENDLYNAME),
                                         deviceProperty(set, info, SPDRP_MFG)};
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// A DOS device of that name exists (Wine's mapped ports are such too).
bool dosDeviceExists(const std::string& name) {
    wchar_t target[1024];
    return QueryDosDeviceW(win::widen(name).c_str(), target, 1024) != 0;
}

}  // namespace

// The registry decides which ports are listed; the device manager only adds to them. A port it
// does not know keeps an empty friendly name and maker, and one known only to it is not added.
std::vector<SerialDevice> listSerialDevices(const SerialDeviceRoots&) {
    std::vector<RegisteredPort> ports = registryPorts();
    const auto details = portDetails();
    for (RegisteredPort& p : ports) {
        const auto it = details.find(upper(p.portName));
        if (it == details.end()) continue;
        p.friendlyName = it->second.friendlyName;
        p.maker = it->second.maker;
    }
    return serialDevicesOf(ports);
}

// Tries a network device first, then the listed ports, and last builds a plain entry for a name
// found in neither.
SerialDevice describeSerialDevice(const std::string& path, const SerialDeviceRoots& roots) {
    if (auto network = describeNetworkDevice(path)) return *network;
    std::string name = path;
    // Listed ports are compared without the prefix, so "\\.\COM12" is looked up as "COM12".
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    for (const SerialDevice& d : listSerialDevices(roots))
        if (upper(d.path) == upper(name)) {
            SerialDevice found = d;
            // The caller gets back the path as it was given, prefix and case included.
            found.path = path;
            return found;
        }
    SerialDevice d;
    d.path = path;
    d.kernelName = name;
    // A port can exist without a registry entry, so the system is asked for the name before it is
    // called absent.
    d.present = dosDeviceExists(name);
    d.hasDeviceTreeEntry = d.present;
    d.description = d.present ? "serial port" : "absent";
    return d;
}

}  // namespace nvx::platform
