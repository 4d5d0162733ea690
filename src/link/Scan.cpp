/*
 * Finds out what is attached to the machine's serial devices by sending each one an identification
 * query and sorting what comes back. The candidates are the devices behind COM1 to COM9 followed
 * by the other devices present, each physical device once. They are then tried one after another
 * through a single serial library, and each port is closed before the next is opened. Every
 * candidate yields one result, whether it answered, stayed silent or could not be opened, and the
 * text functions at the end turn these results into lines or a table for the user.
 */
#include "link/Scan.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "link/Connection.h"
#include "link/Model.h"
#include "platform/FileAccess.h"
#include "platform/HostPath.h"
#include "platform/SerialDevices.h"
#include "platform/SystemPorts.h"

namespace nvx::link {

namespace fs = std::filesystem;

namespace {

std::string trimmedLine(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\r' || s[i] == '\n')) ++i;
    return s.substr(i);
}

// Makes a foreign device's answer fit to show inside a note: at most 40 bytes, with a dot for each
// byte outside printable ASCII, so control characters cannot break up the output.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s.substr(0, 40))
        out.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '.');
    return out;
}

// Resolves symbolic links, so that two names for one device compare equal. If the path cannot be
// resolved, it is returned as given and compared as plain text.
std::string canonical(const std::string& path) {
    std::error_code ec;
    const auto p = fs::canonical(platform::fsPath(path), ec);
    return ec ? path : platform::utf8Path(p);
}

// Kept without its line end because the echo test compares it with trimmed lines; CR LF is added
// when it is sent.
const char* const kQuery = "*IDN?";

}  // namespace

ScanLineSettings readScanLineSettings(platform::ProfileFiles& profile) {
    const char* section = "Communications";
    const char* file = "CCOMM.INI";
    auto text = [&](const char* key, const char* def, int size) {
        std::string v = profile.ComGetProfString(section, key, def, std::min(size, 50), file);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        return v;
    };
    ScanLineSettings s;
    s.speed = profile.ComGetProfLong(section, "Speed", 9600, file);
    // A missing entry gives 9600, but a speed out of range gives 19200: 110 becomes 19200, for
    // example.
    if (s.speed < 300 || s.speed > 256000) s.speed = 19200;
    const std::string parity = text("Parity", "none", 6);
    // The comparison is exact and in lower case; any word not listed here, "odd" included, gives
    // 2.
    s.parity = parity == "none"                          ? 1
               : parity == "even"                        ? 3
               : parity == "mark"                        ? 4
               : (parity == "space" || parity == "spac") ? 5
                                                         : 2;
    s.dataBits = profile.ComGetProfInt(section, "DataBits", 8, file);
    if (s.dataBits < 5 || s.dataBits > 8) s.dataBits = 8;
    const std::string stop = text("StopBits", "1", 10);
    s.stopBits = stop == "1" ? 1 : stop == "2" ? 2 : 3;
    const std::string flow = text("FlowControl", "none", 10);
    s.flowControl = flow == "hardware" ? 0 : flow == "software" ? 1 : 2;
    return s;
}

std::vector<ScanCandidate> scanCandidates(const std::function<std::string(int)>& deviceForPort) {
    std::vector<ScanCandidate> out;
    std::vector<std::string> seen;
    // seen and out grow together, so seen[i] is the resolved path of out[i]. A device found again
    // is not added twice and keeps the port name it has: if COM1 and COM3 lead to one device, it
    // stays COM1.
    auto add = [&](const std::string& device, const std::string& port, bool mayOpen) {
        const std::string c = canonical(device);
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == c) {
                if (out[i].port.empty()) out[i].port = port;
                return;
            }
        seen.push_back(c);
        out.push_back({device, port, mayOpen});
    };
    std::error_code ec;
    // The numbered ports go first so that a device reachable as a COM port is listed under that
    // name; the general listing below carries no port names.
    for (int n = 1; n <= 9; ++n) {
        // Calling an empty std::function would throw, so without a mapping each number gives an
        // empty path and is skipped.
        const std::string d = deviceForPort ? deviceForPort(n) : "";
        if (!d.empty() && fs::exists(platform::fsPath(d), ec))
            add(d, "COM" + std::to_string(n), platform::mayAccess(d, true));
    }
    for (const auto& d : platform::listSerialDevices())
        if (d.present) add(d.path, "", d.mayOpen);
    return out;
}

// Leaves out untouched when the line is not readable, so the caller can try line after line on the
// same result.
bool parseIdentification(const std::string& reply, ScanResult& out) {
    const Identification id = classifyIdentification(reply);
    if (!id.readable) return false;
    out.model = id.model->displayName;
    out.serial = id.serial;
    out.firmware = id.firmware;
    return true;
}

ScanResult scanDevice(platform::SerialLibrary& serial, platform::EventLoop& loop, int port,
                      const ScanCandidate& candidate, const ScanLineSettings& line) {
    ScanResult r;
    r.device = candidate.device;
    r.port = candidate.port;
    // Checked before the open, so a device this user may not use is reported without being tried.
    if (!candidate.mayOpen) {
        r.status = ScanResult::Status::NotPermitted;
        r.note = "this user may not open it";
        return r;
    }
    const platform::PortResult opened =
        serial.open(port, link::Connection::speedCode(line.speed), line.dataBits, line.parity,
                    line.stopBits, 4096);
    if (!opened) {
        using platform::PortError;
        r.status = opened.error == PortError::Busy               ? ScanResult::Status::Busy
                   : opened.error == PortError::PermissionDenied ? ScanResult::Status::NotPermitted
                                                                 : ScanResult::Status::Failed;
        r.note = opened.error == PortError::Busy ? "in use by another program; not touched"
                                                 : opened.message;
        return r;
    }
    serial.ComSetWriteTimeout(port, 500);
    serial.ComSetFlow(port, line.flowControl);
    // What the device sent before the question is not its answer.
    while (serial.ComGetc(port) >= 0) {
    }
    if (serial.ComPuts(port, std::string(kQuery) + "\r\n") != 1) {
        // The port is closed on each way out after a successful open, since scanAll uses the same
        // port number for the next candidate.
        serial.ComClose(port);
        r.status = ScanResult::Status::Failed;
        r.note = "the question could not be written";
        return r;
    }
    const int64_t until = loop.nowMs() + kScanReplyMs;
    std::string pending;
    bool echoed = false;
    std::string other;
    while (loop.nowMs() < until) {
        loop.sleep(50);
        for (int c; (c = serial.ComGetc(port)) >= 0;) pending.push_back(static_cast<char>(c));
        size_t eol;
        bool done = false;
        // Takes only complete lines and leaves the rest for the next pass. From "*IDN?", CR LF,
        // "Exam" the echo is consumed and "Exam" waits in pending for its remainder.
        while ((eol = pending.find('\n')) != std::string::npos) {
            const std::string got = trimmedLine(pending.substr(0, eol));
            pending.erase(0, eol + 1);
            if (got.empty()) continue;
            // An echo does not end the wait, because a device may repeat the question and then
            // answer it.
            if (got == kQuery) {
                echoed = true;
                continue;
            }
            if (parseIdentification(got, r)) {
                r.status = ScanResult::Status::Cycler;
                done = true;
                break;
            }
            // Only the first foreign line is kept for the note. The inner loop still goes through
            // the lines already received, so an identification right behind a line of noise wins
            // over it.
            if (other.empty()) other = got;
        }
        if (done || !other.empty()) break;
        // Bounds the memory used for a device that keeps sending without a line feed.
        if (pending.size() > 4096) pending.clear();
    }
    serial.ComClose(port);
    if (r.status == ScanResult::Status::Cycler) return r;
    if (!other.empty()) {
        r.status = ScanResult::Status::Other;
        r.note = "answered \"" + printable(other) + "\" (not a cycler)";
    } else if (echoed || trimmedLine(pending) == kQuery) {
        r.status = ScanResult::Status::Echo;
        r.note = "sends back what it is sent (a loop-back or a modem), no cycler";
    } else {
        r.status = ScanResult::Status::Silent;
        r.note = "silent for " + std::to_string(kScanReplyMs / 1000) +
                 " s (nothing attached, switched off, or a cycler in its boot loader)";
    }
    return r;
}

std::vector<ScanResult> scanAll(
    platform::EventLoop& loop, const std::vector<ScanCandidate>& candidates,
    const ScanLineSettings& line,
    const std::function<void(size_t, size_t, const std::string&)>& progress) {
    // The backend's lambda holds a reference to this string, so it must be declared before the
    // backend and set before each scan. That is how port number 1 leads to a different device in
    // every round.
    std::string current;
    const auto backend = platform::makeSystemPortBackend([&current](int) { return current; });
    platform::SerialLibrary serial(*backend, loop);
    std::vector<ScanResult> results;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (progress) progress(i, candidates.size(), candidates[i].device);
        current = candidates[i].device;
        results.push_back(scanDevice(serial, loop, 1, candidates[i], line));
    }
    return results;
}

std::string describe(const ScanResult& r) {
    const std::string where = r.device + (r.port.empty() ? "" : " (" + r.port + ")");
    if (r.status == ScanResult::Status::Cycler)
        return where + ": " + r.model + ", serial number " + r.serial + ", firmware " + r.firmware;
    const char* what = r.status == ScanResult::Status::Busy           ? "busy"
                       : r.status == ScanResult::Status::NotPermitted ? "not permitted"
                       : r.status == ScanResult::Status::Failed       ? "cannot be opened"
                       : r.status == ScanResult::Status::Echo         ? "echo"
                       : r.status == ScanResult::Status::Other        ? "other device"
                                                                      : "no answer";
    return where + ": " + what + " - " + r.note;
}

std::string scanTable(const std::vector<ScanResult>& results) {
    std::ostringstream o;
    // Fills up to the column width but never cuts: a longer value pushes the rest of its row to
    // the right.
    auto pad = [](std::string s, size_t w) {
        if (s.size() < w) s.resize(w, ' ');
        return s + " ";
    };
    o << pad("Device", 28) << pad("Port", 5) << pad("Model", 17) << pad("Serial", 10)
      << pad("Firmware", 9) << "Note\n";
    for (const auto& r : results) {
        const bool cycler = r.status == ScanResult::Status::Cycler;
        std::string note = cycler ? "" : r.note;
        if (!cycler) {
            const std::string d = describe(r);
            // Keeps the part of the description after the device and port: "/dev/ttyS0 (COM1):
            // busy - in use by another program; not touched" leaves "busy - in use by another
            // program; not touched".
            note = d.substr(d.find(": ") + 2);
        }
        o << pad(r.device, 28) << pad(r.port.empty() ? "-" : r.port, 5)
          << pad(cycler ? r.model : "-", 17) << pad(cycler ? r.serial : "-", 10)
          << pad(cycler ? r.firmware : "-", 9) << note << "\n";
    }
    return o.str();
}

}  // namespace nvx::link
