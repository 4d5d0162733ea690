/*
 * Turns the argument list into a CommandLine and decides from it whether the run goes without a
 * window and what becomes of the cycler's protocols. The parse first reads each argument on its
 * own and then checks the combination, so the order of the options does not matter. Help and
 * version come before the combination checks, --history and --scan refuse update options, and what
 * remains is either a window run or a headless update with one target and a model. headlessRun()
 * later joins the parsed options with the plan made for the cycler.
 */
#include "updater/CommandLine.h"

#include <cctype>

namespace nvx::updater {

const char* const kUsage =
    "usage: nvx-updater                 (window; port and model from comchk.txt)\n"
    "       nvx-updater --port COMn|--device PATH|ADDRESS --model helion|quorva\n"
    "                   [--yes] [--flash-again] [--serial S] [--no-protocols]\n"
    "       nvx-updater --yes          (window that starts at once and closes at the end)\n"
    "       nvx-updater --history [--serial S] [--json]   (the record of every run)\n"
    "       nvx-updater --scan         (ask every serial device which cycler it has)\n"
    "       nvx-updater --help | --version\n"
    "\n"
    "ADDRESS is a cycler on the network: rfc2217://host:port (a terminal server's\n"
    "telnet port) or socket://host:port (a raw TCP port).\n"
    "Without a window the update runs with a progress line on standard error; the\n"
    "exit status is 0 only for a completed update, 1 for a failed or cancelled one\n"
    "and 2 for a command line or hand-off file that cannot be used.\n";

namespace {
// The cast to unsigned char is needed because std::tolower is undefined for a negative char, such
// as a byte of UTF-8 text where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// An empty list gives the default CommandLine, which is the window run. A repeated option keeps
// its last value.
platform::Result<CommandLine> parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    auto fail = [](const std::string& why) -> platform::Result<CommandLine> {
        return platform::failure(why);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not read
        // it again as an option. At the end of the list it returns false and leaves i alone.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            cl.help = true;
        } else if (a == "--version") {
            cl.version = true;
        } else if (a == "--port") {
            if (!value(v)) return fail("--port needs a port such as COM3");
            const std::string p = lower(v);
            // "com3" gives 3, while "COM10" fails on its length and "COM0" on its digit. Zero has
            // to stay out because port 0 means that no --port was given.
            if (p.size() != 4 || p.rfind("com", 0) != 0 || p[3] < '1' || p[3] > '9')
                return fail("--port " + v + ": give COM1 to COM9");
            cl.port = p[3] - '0';
        } else if (a == "--device") {
            // An empty path is refused because an empty device stands for "no --device".
            if (!value(v) || v.empty())
                return fail("--device needs the path of a serial device or a network address");
            cl.device = v;
        } else if (a == "--model") {
            if (!value(v)) return fail("--model needs helion or quorva");
            const std::string m = lower(v);
            if (m == "helion" || m == "605")
                cl.model = Model::Helion;
            else if (m == "quorva" || m == "628")
                cl.model = Model::Quorva;
            else
                return fail("--model " + v + ": give helion or quorva");
        } else if (a == "--yes" || a == "-y") {
            cl.yes = true;
        } else if (a == "--flash-again") {
            cl.flashAgain = true;
        } else if (a == "--no-protocols") {
            cl.noProtocols = true;
        } else if (a == "--history") {
            cl.history = true;
        } else if (a == "--json") {
            cl.json = true;
        } else if (a == "--scan") {
            cl.scan = true;
        } else if (a == "--serial") {
            if (!value(v) || v.empty()) return fail("--serial needs the cycler's serial number");
            cl.serial = v;
        } else {
            return fail("unknown option " + a);
        }
    }
    // "--help --json" is accepted here, but an unknown option or a missing value has already
    // failed in the loop.
    if (cl.help || cl.version) return cl;
    if (cl.history || cl.scan) {
        if (cl.history && cl.scan) return fail("give either --history or --scan");
        if (cl.port || !cl.device.empty() || cl.model || cl.yes || cl.flashAgain || cl.noProtocols)
            return fail(std::string(cl.history ? "--history" : "--scan") +
                        " takes no update options");
        // --serial and --json belong to the history as well, so the check above lets them pass and
        // they are refused here for --scan alone.
        if (cl.scan && (cl.json || !cl.serial.empty()))
            return fail("--scan takes no other options");
        return cl;
    }
    if (cl.json) return fail("--json goes with --history");
    // --yes alone keeps the window (started by nvx) but starts by itself.
    cl.headless = cl.port || !cl.device.empty() || cl.model || cl.flashAgain || cl.noProtocols ||
                  !cl.serial.empty();
    // A window run needs no port or model on the command line. A headless one does, and --serial
    // or --no-protocols alone already makes it headless, so it then fails below for want of a
    // port.
    if (!cl.headless) return cl;
    if (cl.port && !cl.device.empty()) return fail("give either --port or --device, not both");
    if (!cl.port && cl.device.empty())
        return fail("give the port with --port COMn or --device PATH");
    if (!cl.model) return fail("give the model with --model helion or --model quorva");
    return cl;
}

// The note is set only when --flash-again meets a running cycler without an unfinished update,
// because the flag does not skip the save there. In the boot loader or after an unfinished update
// the cycler's present protocols are not saved anyway, so the note stays empty.
HeadlessRun headlessRun(const CommandLine& cl, const Plan& plan) {
    HeadlessRun run;
    run.choices.saveAndRestore = !cl.noProtocols;
    if (cl.flashAgain && !plan.bootMode && !plan.unfinished)
        run.note = cl.noProtocols
                       ? "--flash-again with --no-protocols: the firmware is written again and "
                         "the cycler's protocols are neither saved nor restored."
                       : "--flash-again: the cycler runs its firmware, so its protocols are saved "
                         "first and restored afterwards, as in an update.";
    return run;
}

}  // namespace nvx::updater
