// "Find my cycler": every serial device this user may open is opened in
// turn at the line settings of CCOMM.INI and asked who it is ("*IDN?", the
// only thing ever written), then closed. A device that another program
// holds is listed as busy and left alone. Each device gets at most
// kScanReplyMs for its answer, so a scan of n devices ends within about
// n times that.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/Serial.h"

namespace nvx::link {

inline constexpr int kScanReplyMs = 2000;

struct ScanLineSettings {
    int speed = 9600;
    int parity = 1;  // 1 none, 2 odd, 3 even, 4 mark, 5 space
    int dataBits = 8;
    int stopBits = 1;     // 1, 2, 3 (one and a half)
    int flowControl = 2;  // 0 hardware, 1 software, 2 none
};
// The line settings of CCOMM.INI's [Communications], read as nvx reads them.
ScanLineSettings readScanLineSettings(platform::ProfileFiles& profile);

struct ScanResult {
    enum class Status { Cycler, Silent, Echo, Other, Busy, NotPermitted, Failed };
    std::string device;
    std::string port;  // "COM3" when a port is mapped to the device
    Status status = Status::Silent;
    std::string model;  // "Helion (AXR-605)"
    std::string serial;
    std::string firmware;
    std::string note;  // the answer or the cause, in words
};

struct ScanCandidate {
    std::string device;
    std::string port;
    bool mayOpen = true;
};

// The devices to ask: those mapped to COM1..COM9 that exist, then the
// serial devices the system lists, each once.
std::vector<ScanCandidate> scanCandidates(const std::function<std::string(int)>& deviceForPort);

// Asks one device on the given serial library (its backend must map
// `port` to `candidate.device`).
ScanResult scanDevice(platform::SerialLibrary& serial, platform::EventLoop& loop, int port,
                      const ScanCandidate& candidate, const ScanLineSettings& line);

// Reads an identification reply: "Helion (AXR-605)", serial, firmware.
bool parseIdentification(const std::string& reply, ScanResult& out);

std::string describe(const ScanResult& r);  // one line for a list
std::string scanTable(const std::vector<ScanResult>& results);

// The whole scan over these candidates, one by one; `progress` hears of
// each device before it is asked (index from 0).
std::vector<ScanResult> scanAll(
    platform::EventLoop& loop, const std::vector<ScanCandidate>& candidates,
    const ScanLineSettings& line,
    const std::function<void(size_t, size_t, const std::string&)>& progress = {});

}  // namespace nvx::link
