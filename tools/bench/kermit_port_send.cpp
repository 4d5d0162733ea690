// Sends one file with Kermit the way the program does: the serial library
// opens the device (a pseudo-terminal is paced as the line it stands for)
// and ThreadKermitLibrary's ComSK_Thread runs the transfer in its thread.
// Prints the outcome and the seconds from the start to the completion code;
// exit status 0 only for a complete transfer. For kermit_bench.sh.
//
//   kermit_port_send --device PATH [--speed N] [--window N] [--packet N]
//                    [--check N] [--light] [--log NAME] FILE
// (--log appends the engine's log to /tmp/NAME.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Kermit.h"
#include "platform/Serial.h"
#include "platform/TermiosPort.h"
#include "platform/ThreadKermitLibrary.h"
#include "platform/VirtualEventLoop.h"

using namespace nvx::platform;

int main(int argc, char** argv) {
    std::string device, file, logName;
    int speed = 115200, window = 30, packet = 4000, check = 3;
    bool light = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--device" && i + 1 < argc)
            device = argv[++i];
        else if (a == "--speed")
            speed = value();
        else if (a == "--window")
            window = value();
        else if (a == "--packet")
            packet = value();
        else if (a == "--check")
            check = value();
        else if (a == "--light")
            light = true;
        else if (a == "--log" && i + 1 < argc)
            logName = argv[++i];
        else
            file = a;
    }
    if (device.empty() || file.empty()) {
        std::fprintf(stderr,
                     "usage: kermit_port_send --device PATH [--speed N] [--window N] "
                     "[--packet N] [--check N] [--light] FILE\n");
        return 2;
    }
    // The pseudo-terminal stands for a serial line at `speed`.
    setenv("NVX_PACE_PTY", "1", 1);
    TermiosPortBackend backend([&](int) { return device; });
    VirtualEventLoop loop;
    SerialLibrary serial(backend, loop);
    const int port = 1;
    if (const auto opened = serial.open(port, speed, 8, 1, 1, 65536); !opened) {
        std::fprintf(stderr, "kermit_port_send: %s\n", opened.message.c_str());
        return 1;
    }
    serial.ComSetFlow(port, 2);
    int result = 1;
    {
        ThreadKermitLibrary kermit(serial, "/tmp", "/tmp");
        kermit.setLightPrefixing(light);
        kermit.ComSetKermitImage(port, 1);
        kermit.ComSetKermitWinsize(port, window);
        kermit.ComSetKermitLongsize(port, packet);
        kermit.ComSetKermitChktype(port, check);
        if (!logName.empty()) kermit.ComSetKermitDebugFile(port, logName);
        const auto t0 = std::chrono::steady_clock::now();
        if (kermit.ComSK_Thread(port, file) != 1) {
            std::fprintf(stderr, "kermit_port_send: cannot start on %s\n", file.c_str());
            return 1;
        }
        int32_t done = 0;
        while ((done = serial.ComGetFileCompletionState(port)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s %.2f s, %d errors\n", done == Completion::Success ? "ok" : "FAILED", s,
                    serial.ComGetErrors(port));
        result = done == Completion::Success ? 0 : 1;
        kermit.wait(port);
    }
    serial.ComClose(port);
    return result;
}
