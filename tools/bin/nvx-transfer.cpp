// nvx-transfer: file transfers on a serial device from the command line,
// on the same engines as the program's transfer windows.
//
//   nvx-transfer send --protocol P --device PATH [--speed N] [--timeout S]
//                [--parity none|even|odd|mark|space]
//                [--line-end crlf|cr] [--line-delay MS] [--verbose] FILE...
//   nvx-transfer receive --protocol P --device PATH [--speed N] [--timeout S]
//                [--parity none|even|odd|mark|space]
//                [--dir DIR] [--resume] [--verbose] [FILE]
//
// P is kermit, xmodem, xmodem-crc, xmodem-1k, ymodem, zmodem or ascii. FILE
// names the received file for the XMODEM variants, which carry no name, and
// for an ASCII capture (default capture.txt). PATH may be a network port:
// rfc2217://host:port (a terminal server's telnet port, --speed set through
// it) or socket://host:port (raw TCP). An ASCII send ends each line
// with --line-end (default crlf) and pauses --line-delay after each; an
// ASCII receive captures until SIGINT or SIGTERM, which ends it as a
// complete transfer; a line that goes away first fails it and keeps what
// arrived. --parity (Kermit only) runs the line as 7 data bits with that
// parity: the engine sets and strips the 8th bit itself and asks for
// 8th-bit prefixing. The program's own settings file (nvx.ini) gives the transfer
// options the program uses too ([Kermit] LightPrefixing); --verbose says
// which were used. A progress line goes to standard error; the exit
// status is 0 only for a complete transfer (1 failed, 2 usage, 3
// cancelled).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/AppConfig.h"
#include "platform/Console.h"
#include "platform/LineDevice.h"
#include "platform/Version.h"
#include "platform/transfer/Protocols.h"
#include "platform/transfer/Runner.h"

using namespace nvx::platform::transfer;

namespace {

std::atomic<bool> g_abort{false};

int usage(FILE* out = stderr) {
    std::fprintf(out,
                 "usage: nvx-transfer send --protocol P --device PATH [--speed N] [--timeout S] "
                 "[--parity none|even|odd|mark|space] [--line-end crlf|cr] [--line-delay MS] "
                 "[--verbose] FILE...\n"
                 "       nvx-transfer receive --protocol P --device PATH [--speed N] [--timeout "
                 "S] [--parity none|even|odd|mark|space] [--dir DIR] [--resume] [--verbose] "
                 "[FILE]\n"
                 "P: kermit, xmodem, xmodem-crc, xmodem-1k, ymodem, zmodem, ascii\n"
                 "PATH: a serial device, or rfc2217://host:port or socket://host:port\n"
                 "--parity (kermit only): 7 data bits with that parity, the 8th bit prefixed\n"
                 "ascii send: each line ends with --line-end (default crlf), then waits "
                 "--line-delay milliseconds (default 0)\n"
                 "ascii receive: captures to FILE (default capture.txt) until SIGINT or "
                 "SIGTERM, which end it as complete (exit status 0)\n"
                 "options from nvx.ini: [Kermit] LightPrefixing; --verbose lists them\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (nvx::platform::printedVersion(argc, argv, "nvx-transfer")) return 0;
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode != "send" && mode != "receive") return usage();
    std::string protocol, device, dir = ".";
    int speed = 0, timeoutSeconds = 0;
    bool resume = false, verbose = false;
    std::string lineEnd = "\r\n";
    int lineDelayMs = 0;
    char parity = 'n';
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--protocol")
            protocol = value();
        else if (a == "--device")
            device = value();
        else if (a == "--speed")
            speed = std::atoi(value().c_str());
        else if (a == "--timeout")
            timeoutSeconds = std::atoi(value().c_str());
        else if (a == "--dir")
            dir = value();
        else if (a == "--resume")
            resume = true;
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--line-delay")
            lineDelayMs = std::atoi(value().c_str());
        else if (a == "--parity") {
            const std::string v = value();
            if (v != "none" && v != "even" && v != "odd" && v != "mark" && v != "space")
                return usage();
            parity = v[0];
        } else if (a == "--line-end") {
            const std::string v = value();
            if (v != "crlf" && v != "cr") return usage();
            lineEnd = v == "cr" ? "\r" : "\r\n";
        } else if (a.rfind("--", 0) == 0)
            return usage();
        else
            files.push_back(a);
    }
    const auto p = protocolByName(protocol);
    if (!p || device.empty()) return usage();
    if (mode == "send" && files.empty()) return usage();
    if (parity != 'n' && *p != Protocol::Kermit) {
        std::fprintf(stderr,
                     "nvx-transfer: --parity is for kermit only (the others need 8 bits)\n");
        return 2;
    }

    std::string openError;
    std::unique_ptr<nvx::platform::LineDevice> line =
        nvx::platform::LineDevice::open(device, speed, &openError);
    if (!line) {
        std::fprintf(stderr, "nvx-transfer: %s\n", openError.c_str());
        return 1;
    }

    TransferOptions options;
    options.timeoutMs = timeoutSeconds * 1000;
    options.resume = resume;
    options.lineEnd = lineEnd;
    options.lineDelayMs = lineDelayMs;
    if (mode == "receive" && !files.empty()) options.receiveName = files.front();
    // The same transfer options as the program.
    const nvx::platform::AppConfig config;
    options.kermitLightPrefixing = config.get("Kermit", "LightPrefixing") == "1";
    options.kermitParity = parity;
    if (verbose) {
        std::fprintf(stderr, "nvx-transfer: settings from %s\n", config.configFile().c_str());
        std::fprintf(stderr, "nvx-transfer: [Kermit] LightPrefixing=%s (%s)\n",
                     options.kermitLightPrefixing ? "1" : "0",
                     options.kermitLightPrefixing ? "only the control characters a line acts on "
                                                    "are prefixed"
                                                  : "every control character is prefixed");
        std::fprintf(stderr, "nvx-transfer: %s %s on %s, %s, time-out %s\n", mode.c_str(),
                     protocol.c_str(), device.c_str(),
                     speed > 0 ? (std::to_string(speed) + " bit/s").c_str() : "speed unchanged",
                     timeoutSeconds > 0 ? (std::to_string(timeoutSeconds) + " s").c_str()
                                        : "the protocol's own");
    }
    PreparedTransfer t =
        mode == "send" ? prepareSend(*p, files, options) : prepareReceive(*p, dir, options);
    if (!t.engine) {
        std::fprintf(stderr, "nvx-transfer: %s\n", t.error.c_str());
        return 1;
    }

    nvx::platform::onInterrupt([] { g_abort = true; });

    // Pace to the line only when its speed is known.
    LineChannel channel(*line, speed > 0 ? speed / 10 : 0);
    const int64_t t0 = steadyNowMs();
    int64_t lastShown = 0;
    std::string lastNote;
    const Outcome outcome = runTransfer(*t.engine, channel, &g_abort, [&](const Engine& e) {
        const int64_t now = steadyNowMs();
        // What the receiver did with a file beyond storing it, once.
        if (e.stats().note != lastNote) {
            lastNote = e.stats().note;
            if (!lastNote.empty()) std::fprintf(stderr, "\nnvx-transfer: %s\n", lastNote.c_str());
        }
        if (now - lastShown < 500 && !e.finished()) return;
        lastShown = now;
        const Stats& s = e.stats();
        const double secs = std::max<int64_t>(1, now - t0) / 1000.0;
        std::fprintf(stderr, "\r%s: %lld", s.fileName.c_str(), static_cast<long long>(s.bytes));
        if (s.total > 0)
            std::fprintf(stderr, " of %lld (%lld%%)", static_cast<long long>(s.total),
                         static_cast<long long>(std::min<int64_t>(100, s.bytes * 100 / s.total)));
        std::fprintf(stderr, " bytes, %.0f B/s, %d errors   ", s.bytes / secs, s.errors);
    });
    // The runner returns once the last answer has left as far as the line
    // tells; closing the device gives a serial port still holding output
    // (flow control) a moment more, then drops it.
    line->read(20);
    line.reset();
    std::fprintf(stderr, "\n");
    switch (outcome) {
        case Outcome::Success:
            std::fprintf(stderr, "nvx-transfer: complete, %d file(s) in %.1f s\n",
                         t.engine->stats().filesDone,
                         static_cast<double>(steadyNowMs() - t0) / 1000.0);
            return 0;
        case Outcome::Aborted:
            std::fprintf(stderr, "nvx-transfer: cancelled\n");
            return 3;
        default:
            std::fprintf(stderr, "nvx-transfer: failed: %s\n", t.engine->failureReason().c_str());
            return 1;
    }
}
