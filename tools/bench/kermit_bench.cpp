// Kermit throughput on a throttled line: our engine and C-Kermit each send
// the same file to C-Kermit through a relay that passes at most the line
// speed (8N1: speed/10 bytes per second) and can add latency. Prints the
// time, the rate and the bytes that went over the line for each run.
//
//   kermit_bench [--size BYTES] [--speed BITS] [--latency MS] [--only ours|ckermit]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interop/kermit_peers.h"
#include "support/Relay.h"

using namespace nvx::test;

namespace {

// One set of Kermit parameters, applied alike to our engine, the C-Kermit sender and the receiver,
// so that the rows of a profile differ only in who sends.
struct Profile {
    const char* name;
    int window, packet, check;
};

// The defaults describe a run that never started: run() returns them when the relay cannot be set
// up, and main() then prints FAILED with a rate of 0.
struct Result {
    bool ok = false;
    double seconds = 0;
    uint64_t wire = 0;
};

// Builds one comma-separated C-Kermit command list. The settings must come before receive, and cd
// puts the file where run() reads it back. A window below 1 is raised to 1.
std::string receiverCommands(const Profile& p, const std::string& dir) {
    return "set block-check " + std::to_string(p.check) + ", set window " +
           std::to_string(std::max(p.window, 1)) + ", set receive packet-length " +
           std::to_string(p.packet) + ", set file collision overwrite, cd " + dir + ", receive";
}

Result run(bool ours, const Profile& p, const std::string& data, int speed, int latencyMs) {
    Scratch dir;
    RelayOptions line;
    line.bytesPerSecond = speed / 10;
    line.latencyMs = latencyMs;
    RelayedLine relayed(line);
    if (!relayed.ok()) return {};
    writeFile(dir.ours() + "/bench.bin", data);
    PeerProcess receiver(ckermit(relayed.far(), receiverCommands(p, dir.peer())), dir.peer(),
                         "/dev/null", 900);
    // Lets the receiver start up before the clock does, so its launch is not counted in the
    // transfer time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    if (ours) {
        Settings s;
        s.window = p.window;
        s.longLength = p.packet;
        s.blockCheck = p.check;
        sent = runOurs(Role::Send, s, relayed.near(), dir.ours() + "/bench.bin", "").outcome ==
               Outcome::Success;
    } else {
        // No packet length is set here: a Kermit receiver announces the longest packet it accepts,
        // which receiverCommands() has already set.
        PeerProcess sender(
            ckermit(relayed.near(), "set block-check " + std::to_string(p.check) + ", set window " +
                                        std::to_string(std::max(p.window, 1)) + ", send /binary " +
                                        dir.ours() + "/bench.bin"),
            dir.ours(), "/dev/null", 900);
        sent = sender.wait(900'000) == 0;
    }
    // The clock is read only after this wait, so the time covers the receiver's finish as well,
    // and the received file is compared once its writer is done.
    const int peerCode = receiver.wait(20'000);
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.wire = relayed.relay().passed();
    r.ok = sent && peerCode == 0 && readFile(dir.peer() + "/bench.bin") == data;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    size_t size = 200'000;
    int speed = 115200;
    int latencyMs = 0;
    std::string only;
    // Options are read in pairs, so a last word without a value is ignored, and an unknown option
    // is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size"))
            size = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--speed"))
            speed = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--latency"))
            latencyMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    const std::string data = randomData(size, 1);
    // Payload only, without packet overhead: 200,000 bytes at 115200 bit/s is 200000 / 11520,
    // about 17.4 s.
    const double ideal = static_cast<double>(size) / (speed / 10.0);
    std::printf("%zu random bytes at %d bit/s (%d bytes/s), latency %d ms each way; ideal %.1f s\n",
                size, speed, speed / 10, latencyMs, ideal);
    std::printf("%-40s %-7s %8s %9s %8s %11s\n", "sender -> C-Kermit", "result", "seconds",
                "bytes/s", "of line", "wire bytes");
    const Profile profiles[] = {
        {"standard packets, window 1", 1, 94, 1},
        {"4000-byte packets, window 30", 30, 4000, 3},
    };
    for (const Profile& p : profiles) {
        for (bool ours : {true, false}) {
            if (!only.empty() && only != (ours ? "ours" : "ckermit")) continue;
            const Result r = run(ours, p, data, speed, latencyMs);
            // Counts the whole file size whatever the outcome, so the rate means something only on
            // rows marked ok.
            const double rate = r.seconds > 0 ? size / r.seconds : 0;
            std::printf("%-40s %-7s %8.1f %9.0f %7.1f%% %11llu\n",
                        (std::string(ours ? "ours" : "C-Kermit") + ", " + p.name).c_str(),
                        r.ok ? "ok" : "FAILED", r.seconds, rate, 100.0 * rate / (speed / 10.0),
                        static_cast<unsigned long long>(r.wire));
            // Shows each row as its run ends, even when the output goes to a file or pipe.
            std::fflush(stdout);
        }
    }
    return 0;
}
