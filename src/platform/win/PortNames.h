// Serial port names on Windows, and the guard every opener of a port takes:
// a named mutex per port, held as long as the port is open, so that the
// serial library, the scan and the transfer tool refuse a port another of
// our programs holds even where the system itself does not (Wine).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/win/Wide.h"

namespace nvx::platform::win {

// "COM12" (any case) is the system's "\\.\COM12"; anything else is used as
// it is.
inline std::string systemPortName(const std::string& device) {
    if (device.size() > 3 && (device[0] == 'C' || device[0] == 'c') &&
        (device[1] == 'O' || device[1] == 'o') && (device[2] == 'M' || device[2] == 'm') &&
        std::all_of(device.begin() + 3, device.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "\\\\.\\COM" + device.substr(3);
    return device;
}

// Takes the guard of a port: its handle, or null when another of our
// programs holds the port (or the guard cannot be made, which opens the
// port unguarded: the system's own exclusive open still holds). Closing
// the handle lets go.
inline HANDLE takePortGuard(const std::string& device, bool* heldElsewhere) {
    std::string name = systemPortName(device);
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : name)
        if (c == '\\' || c == '/' || c == ':') c = '_';
    HANDLE guard = CreateMutexW(nullptr, FALSE, (L"Local\\nvx-serial-" + widen(name)).c_str());
    *heldElsewhere = guard && GetLastError() == ERROR_ALREADY_EXISTS;
    if (*heldElsewhere) {
        CloseHandle(guard);
        return nullptr;
    }
    return guard;
}

}  // namespace nvx::platform::win
