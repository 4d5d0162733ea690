// nvx-cycler-sim: serves the simulated cycler on a pseudo-terminal (or on a
// device given with --device) in real time, for end-to-end tests and the
// demo. The first line on stdout is the device path the program should open
// (a socket:// address with --listen, which serves it over TCP instead).
// Runs until SIGINT or SIGTERM; with --state the flash, the stored programs
// and the received files survive between runs (docs/SIMULATOR.md). On
// Windows, which has no pseudo-terminals, it serves a COM port given with
// --device: the far end of a null-modem pair.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Console.h"
#include "platform/LineDevice.h"
#include "platform/Version.h"
#include "sim/CyclerSim.h"
#include "sim/HayesModem.h"
#include "sim/KermitReceiver.h"
#include "sim/PacedLine.h"
#include "sim/SRecord.h"
#include "sim/Variation.h"

namespace {

// Runs the simulated cycler against a real line. main() turns the arguments into options, lets a
// seed fill in the choices not given, loads the saved state, opens the line and connects it to the
// simulator, with pacing and a modem in between when asked for. One thread then loops: it reads
// the line, hands the bytes on and runs the actions that have come due on RealClock. The signal
// handler only sets this flag, and the loop checks it once per pass, so the final state dump runs
// in main() and not in the handler.
std::atomic<bool> g_stop{false};
void onSignal() { g_stop = true; }

const char* kUsage =
    "usage: nvx-cycler-sim --model helion|quorva|bivex [options]\n"
    "  --device PATH          serve this device instead of a new pseudo-terminal\n"
    "  --listen [HOST:]PORT   serve raw TCP on PORT (0: any free one; HOST default\n"
    "                         127.0.0.1): prints socket://HOST:PORT; one caller at a time\n"
    "  --link PATH            also make PATH a symbolic link to the device\n"
    "  --state FILE           load flash and programs from FILE, dump them there\n"
    "  --serial TEXT          serial number (default per model)\n"
    "  --firmware TEXT        firmware version in the identification\n"
    "  --idn TEXT             answer \"*IDN?\" with TEXT (the serial number is its\n"
    "                         third field)\n"
    "  --vary SEED            make the choices the documents leave open from SEED:\n"
    "                         identification form, line ends, unended last replies,\n"
    "                         blank lines, reply delay, bit rate and pieces (the\n"
    "                         choice goes to stderr; flags given too take precedence)\n"
    "  --boot-mode            start in the boot loader\n"
    "  --command-mode         Bivex: start in command mode, not receive mode\n"
    "  --no-sample-programs   start with no stored programs\n"
    "  --receive-dir DIR      Bivex: also keep received files in DIR\n"
    "  --keepalive MS         progress line interval while a section streams (2000)\n"
    "  --zmodem-file PATH     the command line ZSEND sends PATH by ZMODEM (\"rz\\r\" and\n"
    "                         the session), then commands are answered again; without\n"
    "                         it ZSEND is an unknown command\n"
    "  --log                  show the traffic on stderr\n"
    "  --verify-images DIR    do not serve: check that the --state file holds the\n"
    "                         model's images from DIR in every section, complete\n"
    "                         firmware and the sample programs (exit 0), or say what\n"
    "                         differs (exit 1)\n"
    "line (what the computer receives):\n"
    "  --baud N               pace the line at N bit/s both ways, ten bits a byte\n"
    "                         (0: unpaced)\n"
    "  --chunk MIN-MAX        hand output over in pieces of MIN to MAX bytes, split at\n"
    "                         random points chosen from --seed\n"
    "modem (a Hayes modem in front of the cycler):\n"
    "  --modem                answer AT commands; the cycler is reached by dialling\n"
    "  --number N             only this number answers (others: NO ANSWER)\n"
    "  --answer-after-rings K rings before the cycler answers a dial (1)\n"
    "  --busy | --no-answer | --no-dialtone | --no-carrier   outcome of every dial\n"
    "  --dial-delay MS        time before the first ring (300)\n"
    "  --ring-interval MS     time between rings (500)\n"
    "  --call-after MS        the cycler calls the computer MS after the modem's last command\n"
    "faults:\n"
    "  --silent               never answer\n"
    "  --silent-after-record N  go silent after the N-th record\n"
    "  --error-at-record N    answer the N-th record with an error\n"
    "  --mute KEYWORD:N       ignore the N-th and later occurrences of a command\n"
    "  --garble RATE          replace this share of output bytes (0..1)\n"
    "  --drop RATE            drop this share of output bytes (0..1)\n"
    "  --seed N               seed for --garble and --drop\n"
    "  --reply-delay MS       send every answer this much later\n";

// Exits with status 2 and does not return, so callers such as intArg() can use the checked value
// right after the call. Local objects in main() are not destroyed on this way out.
[[noreturn]] void usage(const std::string& why) {
    std::cerr << "nvx-cycler-sim: " << why << "\n" << kUsage;
    std::exit(2);
}

// Makes traffic readable for --log: CR becomes \r, LF becomes \n, and other control or non-ASCII
// bytes become hex, so 0x18 shows as \x18.
std::string escaped(const std::string& bytes) {
    std::string out;
    // As unsigned char, a byte of 128 or more passes the c >= 127 test and prints as two hex
    // digits instead of a sign-extended value.
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Real-time scheduler for the model's delayed actions.
class RealClock {
public:
    int64_t nowMs() const {
        // The steady clock does not jump when the system time is set, so scheduled actions keep
        // their distances.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - m_start)
            .count();
    }
    void schedule(int64_t delayMs, std::function<void()> fn) {
        // The key is the due time and then a running number, so actions due in the same
        // millisecond run in the order they were scheduled.
        m_due.emplace(std::make_pair(nowMs() + delayMs, m_seq++), std::move(fn));
    }
    void runDue() {
        while (!m_due.empty() && m_due.begin()->first.first <= nowMs()) {
            // The action is taken out of the map before it runs, because it may schedule another
            // one. If that one sorted first, erasing begin() afterwards would remove the wrong
            // entry.
            auto fn = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            fn();
        }
    }
    // Milliseconds the loop may wait, from 0 to cap. With a cap of 100, an action due in 250 ms
    // gives 100, one due in 30 ms gives 30 and an overdue one gives 0.
    int msUntilNext(int cap) const {
        if (m_due.empty()) return cap;
        const int64_t d = m_due.begin()->first.first - nowMs();
        return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(cap, d)));
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    uint64_t m_seq = 0;
    std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> m_due;
};

// Writes a neighbour file first and renames it over the target, so a run stopped in the middle of
// writing does not leave a half-written target. The inner block closes the stream, and with it
// writes out its buffer, before the rename.
bool writeFileAtomically(const std::string& path, const std::string& contents) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

int intArg(const std::string& flag, const char* v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // A value too large for long comes back as LONG_MAX, which the upper limit rejects too, so
    // errno need not be checked. The limit also makes the cast to int lossless. Empty text and
    // trailing characters, as in "12x", are refused.
    if (!*v || *end || n < 0 || n > 100000000) usage("bad number for " + flag + ": " + v);
    return static_cast<int>(n);
}

uint64_t seedArg(const std::string& flag, const char* v) {
    char* end = nullptr;
    // strtoull() sets errno on overflow but does not clear it, so an old value has to go first.
    // The result alone cannot tell, because the largest 64-bit number is also a valid seed.
    errno = 0;
    const unsigned long long n = std::strtoull(v, &end, 10);
    // strtoull() accepts a leading minus and wraps the number, so "-1" would otherwise become the
    // largest seed.
    if (!*v || *end || *v == '-' || errno == ERANGE) usage("bad seed for " + flag + ": " + v);
    return n;
}

double rateArg(const std::string& flag, const char* v) {
    char* end = nullptr;
    const double r = std::strtod(v, &end);
    if (!*v || *end || r < 0 || r > 1) usage("bad rate for " + flag + " (0..1): " + v);
    return r;
}

std::string readAll(const std::filesystem::path& file) {
    // Binary mode keeps the line ends as they are on disk. A file that cannot be opened gives an
    // empty string, not an error.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether a loaded state is the cycler after a complete update with the
// images in `imageFolder`; what differs goes to stderr.
int verifyState(const nvx::sim::CyclerSim& sim, nvx::sim::Model model,
                const std::string& imageFolder) {
    using namespace nvx::sim;
    int differences = 0;
    // Reports one difference and carries on, so a single run lists everything that differs.
    auto differ = [&](const std::string& what) {
        std::cerr << "nvx-cycler-sim: " << what << "\n";
        ++differences;
    };
    if (sim.firmware() != Firmware::Complete) differ("the firmware is not complete");
    if (sim.bootMode()) differ("the cycler is in its boot loader");
    for (const auto& image : imageSequence(model)) {
        // The pointer is null when the state has no such section, which counts as a difference
        // like wrong contents do. The digests cover the bytes and not their addresses.
        const auto* section = sim.section(image.section);
        const auto flash = flashOfImage(readAll(std::filesystem::path(imageFolder) / image.file));
        if (!flash)
            differ("no image " + image.file + " in " + imageFolder);
        else if (!section || section->memory.digest() != flash->digest())
            differ("section " + image.section + " does not hold " + image.file);
    }
    if (sim.folders() != CyclerSim::samplePrograms()) differ("the stored programs differ");
    if (differences) return 1;
    std::cout << "the state holds every image of " << imageFolder
              << ", complete firmware and the sample programs\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nvx::sim;
    if (nvx::platform::printedVersion(argc, argv, "nvx-cycler-sim")) return 0;
    SimOptions opt;
    bool haveModel = false, log = false, withModem = false;
    ModemOptions modemOpt;
    std::string device, listen, link, stateFile, receiveDir, verifyImages, idn;
    Pacing pacing;
    // These remember that a flag was given, which the values cannot show: "--baud 0" asks for an
    // unpaced line, and --vary must not override it.
    bool haveBaud = false, haveChunk = false, haveDelay = false, haveSeed = false;
    std::optional<uint64_t> varySeed;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns the value of the current flag and moves i past it, so each flag calls it once
        // for its value. At the end of the arguments it ends the program through usage().
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--model") {
            const char* v = next();
            auto m = modelFromName(v);
            if (!m) usage(std::string("unknown model ") + v);
            opt.model = *m;
            haveModel = true;
        } else if (a == "--device")
            device = next();
        else if (a == "--listen")
            listen = next();
        else if (a == "--link")
            link = next();
        else if (a == "--state")
            stateFile = next();
        else if (a == "--verify-images")
            verifyImages = next();
        else if (a == "--serial")
            opt.serial = next();
        else if (a == "--firmware")
            opt.firmwareVersion = next();
        else if (a == "--idn") {
            idn = next();
            // The simulator's serial number has to agree with what "*IDN?" answers, so an
            // identification without one is refused before anything starts.
            if (serialOf(idn).empty())
                usage("--idn needs a serial number as its third comma-separated field");
        } else if (a == "--vary")
            varySeed = seedArg(a, next());
        else if (a == "--boot-mode")
            opt.bootMode = true;
        else if (a == "--command-mode")
            opt.receiveMode = false;
        else if (a == "--no-sample-programs")
            opt.samplePrograms = false;
        else if (a == "--receive-dir")
            receiveDir = next();
        else if (a == "--zmodem-file")
            opt.zmodemFile = next();
        else if (a == "--keepalive")
            opt.keepAliveMs = intArg(a, next());
        else if (a == "--log")
            log = true;
        else if (a == "--baud") {
            pacing.baud = intArg(a, next());
            haveBaud = true;
        } else if (a == "--chunk") {
            const char* v = next();
            const auto c = parseChunk(v);
            if (!c) usage(std::string("--chunk wants MIN-MAX bytes (1 to 4096): ") + v);
            pacing.chunkMin = c->first;
            pacing.chunkMax = c->second;
            haveChunk = true;
        } else if (a == "--silent")
            opt.faults.silent = true;
        else if (a == "--silent-after-record")
            opt.faults.silentAfterRecord = intArg(a, next());
        else if (a == "--error-at-record")
            opt.faults.errorAtRecord = intArg(a, next());
        else if (a == "--mute") {
            const std::string v = next();
            // The last colon separates the number, so a keyword may itself contain colons: "A:B:3"
            // mutes A:B from its third occurrence on.
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0) usage("--mute wants KEYWORD:N");
            opt.faults.muteCommand = v.substr(0, colon);
            opt.faults.muteFrom = intArg(a, v.c_str() + colon + 1);
        } else if (a == "--garble")
            opt.faults.garbleRate = rateArg(a, next());
        else if (a == "--drop")
            opt.faults.dropRate = rateArg(a, next());
        else if (a == "--seed") {
            opt.faults.seed = seedArg(a, next());
            haveSeed = true;
        } else if (a == "--reply-delay") {
            opt.faults.replyDelayMs = intArg(a, next());
            haveDelay = true;
        } else if (a == "--modem")
            withModem = true;
        else if (a == "--number")
            modemOpt.number = next();
        else if (a == "--answer-after-rings")
            modemOpt.answerAfterRings = intArg(a, next());
        else if (a == "--busy")
            modemOpt.outcome = DialOutcome::Busy;
        else if (a == "--no-answer")
            modemOpt.outcome = DialOutcome::NoAnswer;
        else if (a == "--no-dialtone")
            modemOpt.outcome = DialOutcome::NoDialtone;
        else if (a == "--no-carrier")
            modemOpt.outcome = DialOutcome::NoCarrier;
        else if (a == "--dial-delay")
            modemOpt.dialDelayMs = intArg(a, next());
        else if (a == "--ring-interval")
            modemOpt.ringIntervalMs = intArg(a, next());
        else if (a == "--call-after")
            modemOpt.callAfterMs = intArg(a, next());
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else
            usage("unknown option " + a);
    }
    if (!haveModel) usage("--model is required");
    // Split points are drawn apart from the noise, from the same seed.
    pacing.seed = opt.faults.seed ^ 0x5BD1E995ULL;
    if (!idn.empty()) {
        // Giving both flags is allowed as long as they name the same serial number.
        if (!opt.serial.empty() && opt.serial != serialOf(idn))
            usage("--serial differs from the third field of --idn");
        opt.identification = idn;
    }
    if (varySeed) {
        // The options go in with the serial and firmware flags already applied, so the
        // identification drawn contains them.
        Variation v = vary(*varySeed, opt);
        // Flags given on the command line replace the drawn values here, before applyTo() and
        // describe(). applyTo() overwrites the identification and reply delay in opt, so a later
        // point would lose them, and the line printed would not show what really runs.
        if (!idn.empty()) {
            v.identification = idn;
            v.form = "given";
        }
        if (haveDelay) v.replyDelayMs = opt.faults.replyDelayMs;
        if (haveBaud) v.pacing.baud = pacing.baud;
        if (haveChunk) {
            v.pacing.chunkMin = pacing.chunkMin;
            v.pacing.chunkMax = pacing.chunkMax;
        }
        // Only the split points take this seed; --garble and --drop use opt.faults.seed directly.
        if (haveSeed) v.pacing.seed = pacing.seed;
        v.applyTo(opt);
        pacing = v.pacing;
        // This goes to stderr because the first line on stdout is reserved for the device path.
        std::cerr << "nvx-cycler-sim: " << v.describe() << std::endl;
    }

    RealClock clock;
    SimClock simClock;
    // Both functions refer to the local clock, which is declared before sim and so is destroyed
    // after it.
    simClock.nowMs = [&clock] { return clock.nowMs(); };
    simClock.schedule = [&clock](int64_t d, std::function<void()> fn) {
        clock.schedule(d, std::move(fn));
    };
    CyclerSim sim(opt, simClock);

    // A state file that does not exist yet is no error: the simulator starts fresh and the file is
    // created at the first dump.
    if (!stateFile.empty() && std::filesystem::exists(stateFile)) {
        std::ifstream in(stateFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!sim.loadState(text.str(), &error)) {
            std::cerr << "nvx-cycler-sim: cannot load " << stateFile << ": " << error << "\n";
            // Leaves before any dump, so a state file that could not be read stays as it was.
            return 2;
        }
    }
    // Checking ends the program here, before a line is opened and before the state file could be
    // rewritten.
    if (!verifyImages.empty()) {
        if (stateFile.empty() || !std::filesystem::exists(stateFile))
            usage("--verify-images needs a --state file");
        return verifyState(sim, opt.model, verifyImages);
    }
    if (opt.model == Model::Bivex) sim.setFileReceiver(kermitFileReceiver());
    // Called on every reported state change and once more after the loop. Without --state it does
    // nothing, and a failed write is reported while serving goes on.
    auto dump = [&] {
        if (!stateFile.empty() && !writeFileAtomically(stateFile, sim.dumpState()))
            std::cerr << "nvx-cycler-sim: cannot write state file " << stateFile << ": "
                      << std::strerror(errno) << "\n";
    };
    sim.setOnStateChanged(dump);
    if (!receiveDir.empty()) {
        sim.setOnFileReceived([&](const std::string& name, const std::string& contents) {
            // An error here is not looked at, because a missing folder makes the write below fail,
            // and that is reported.
            std::error_code ec;
            std::filesystem::create_directories(receiveDir, ec);
            // The sender's folders are dropped, so "sub/a.txt" is stored as a.txt directly in
            // receiveDir.
            const std::string base = std::filesystem::path(name).filename().string();
            if (!writeFileAtomically((std::filesystem::path(receiveDir) / base).string(), contents))
                std::cerr << "nvx-cycler-sim: cannot keep received file " << base << "\n";
        });
    }

    // The line: our own pseudo-terminal, or the given device.
    std::string path, lineError;
    std::unique_ptr<nvx::platform::LineDevice> line;
    // --listen wins over --device when both are given; with neither, a new pseudo-terminal is
    // made. In each case path ends up as what the program under test should open.
    if (!listen.empty()) {
        line = nvx::platform::LineDevice::listen(listen, &path, &lineError);
    } else if (device.empty()) {
        line = nvx::platform::LineDevice::openPseudoTerminal(&path, &lineError);
    } else {
        path = device;
        line = nvx::platform::LineDevice::open(device, 0, &lineError, true);
    }
    if (!line) {
        std::cerr << "nvx-cycler-sim: " << lineError
                  << (device.empty() ? " (give a serial port with --device)" : "") << "\n";
        return 1;
    }
    if (!link.empty()) {
        // create_symlink() fails on an existing name, so a link left by an earlier run has to go
        // first. remove() deletes the link itself, not the device it points to.
        std::filesystem::remove(link);
        std::error_code ec;
        std::filesystem::create_symlink(path, link, ec);
        // Only a warning, since the device can still be reached by the path printed on stdout.
        if (ec) std::cerr << "nvx-cycler-sim: cannot link " << link << ": " << ec.message() << "\n";
    }

    // Output the line does not take at once: kept only while a ZMODEM send
    // runs (its stream outruns the line's buffer), and written as the line
    // drains.
    std::string held;
    constexpr size_t kMaxHeld = 1 << 20;
    // Returns how many bytes the line took, which may be fewer than given; the callers decide what
    // becomes of the rest.
    auto writeOut = [&](const std::string& bytes) -> size_t {
        return line->write(bytes.data(), bytes.size(), 0);
    };
    auto toLine = [&](const std::string& bytes) {
        if (log) std::cerr << ">> " << escaped(bytes) << std::endl;
        // Once something is held, new output has to queue behind it, even after the ZMODEM send
        // has ended, or it would overtake older bytes. A block that would push the queue over 1
        // MiB is dropped whole.
        if (!held.empty()) {
            if (held.size() + bytes.size() <= kMaxHeld) held += bytes;
            return;
        }
        // If the line takes 600 of 1000 bytes, the other 400 are held during a ZMODEM send and
        // dropped at other times.
        const size_t off = writeOut(bytes);
        // Otherwise nobody reads the line: the bytes are lost, as on a cable.
        if (off < bytes.size() && sim.zmodemSending()) held = bytes.substr(off);
    };
    // The line's pace and pieces, after the cycler (or the modem).
    std::function<void(const std::string&)> lineOut = toLine;
    if (pacing.active()) {
        // The lambda owns the paced line through its shared pointer, which keeps it alive as long
        // as the lambda or a copy of it exists.
        auto paced = PacedLine::make(pacing, simClock, toLine);
        lineOut = [paced](const std::string& b) { paced->send(b); };
    }
    // With --modem the computer talks to the modem, which passes bytes on
    // to the cycler while a call is up.
    std::unique_ptr<HayesModem> modem;
    std::function<void(const std::string&)> fromLine = [&sim](const std::string& b) {
        sim.receive(b);
    };
    if (withModem) {
        modem = std::make_unique<HayesModem>(modemOpt, simClock);
        // The pacing lies between modem and computer, so the modem's own answers are paced and
        // split like the cycler's output.
        modem->setToComputer(lineOut);
        modem->setToCycler([&sim](const std::string& b) { sim.receive(b); });
        // With a modem the cycler's output goes to the modem first, never straight to the line, so
        // the modem can decide by the state of the call.
        sim.setOutput([&modem](const std::string& b) { modem->fromCycler(b); });
        fromLine = [&modem](const std::string& b) { modem->fromComputer(b); };
    } else {
        sim.setOutput(lineOut);
    }
    // What the computer writes crosses the line at its pace too. The line
    // is read only while little waits on it, so a writer that outruns the
    // bit rate finds the device's buffer full, as on a real port.
    std::shared_ptr<PacedLine> inbound;
    constexpr size_t kInboundBuffer = 4096;
    if (pacing.baud > 0) {
        // The paced line delivers to what fromLine was until now, and the next line makes fromLine
        // the way into it. The function needs its full name because the local variable inbound
        // hides it.
        inbound = PacedLine::make(nvx::sim::inbound(pacing), simClock, fromLine);
        fromLine = [inbound](const std::string& b) { inbound->send(b); };
    }
    // A pseudo-terminal has no DTR line: the computer closing its side
    // stands for dropping DTR, which hangs the modem up (on a COM port, DSR
    // dropping is the far end's DTR).
    const bool watchDtr = modem && line->watchFarEnd();
    auto checkDtr = [&] {
        // Without a modem there is no call to hang up, so the line's far end is then not watched
        // at all.
        if (watchDtr && line->farEndDropped()) {
            if (log) std::cerr << "-- DTR dropped (the line was closed)" << std::endl;
            modem->dtrDropped();
        }
    };

    // Printed once the line is open, the link made and everything connected, so a test may open
    // the path as soon as it reads it. endl flushes, which matters when stdout is a pipe and would
    // otherwise be buffered.
    std::cout << path << std::endl;
    if (log)
        std::cerr << "nvx-cycler-sim: " << toString(opt.model) << " serial " << sim.serial()
                  << (sim.bootMode() ? " in boot mode" : "") << " on " << path << std::endl;

    nvx::platform::onInterrupt(onSignal);

    // Each pass waits at most 100 ms, or 2 ms while output is held, so a stop request and due
    // actions are noticed soon even on a quiet line.
    while (!g_stop) {
        // While output waits for the line, look again soon.
        const int wait =
            held.empty() ? clock.msUntilNext(100) : std::min(clock.msUntilNext(100), 2);
        std::string bytes;
        // With 4096 bytes or more still on their way in, the pass sleeps instead of reading. The
        // clock still runs below, which delivers those bytes and makes room.
        if (inbound && inbound->inFlight() >= kInboundBuffer)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        else
            bytes = line->read(wait);
        // A close comes before whatever a reopened line then sends.
        checkDtr();
        // Only the part the line took is removed, from the front. This comes before new input is
        // handled, so older output gets its chance before the answers to that input.
        if (!held.empty()) held.erase(0, writeOut(held));
        if (!bytes.empty()) {
            if (log) std::cerr << "<< " << escaped(bytes) << std::endl;
            fromLine(bytes);
        }
        // Runs after the input, so actions that the new bytes scheduled without delay are carried
        // out in this same pass.
        clock.runDue();
    }
    // Dumps even if no change was reported, so a run with --state leaves a file behind in any
    // case.
    dump();
    if (!link.empty()) std::filesystem::remove(link);
    line.reset();
    return 0;
}
