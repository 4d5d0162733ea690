// nvx-updater: updates a Helion or Quorva. Started by nvx's Continue with no
// arguments, it reads the port and model from the hand-off file and shows
// its window; with --port/--device and --model it runs without a window
// (see updater/CommandLine.h). A build without Qt (NVX_UPDATER_WINDOW 0)
// has only the command line.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "link/HandOff.h"
#include "link/Scan.h"
#include "platform/AppConfig.h"
#include "platform/Console.h"
#include "platform/SteadyEventLoop.h"
#include "platform/SystemPorts.h"
#include "platform/ThreadKermitLibrary.h"
#include "ui/Dialogs.h"
#include "updater/CommandLine.h"
#include "updater/History.h"

#if NVX_UPDATER_WINDOW
#include <QApplication>
#include <QTimer>

#include "gui/QtDialogs.h"
#include "gui/QtEventLoop.h"
#include "gui/StartupProbe.h"
#include "gui/updater/UpdaterWindow.h"
#endif

using namespace nvx;

namespace {

// Deals with the modes that need no updater first: help, version, history and scan each return
// before one is built. The headless and the window path then share the options and the port
// backend, and each builds its own event loop, serial library and updater on them. Interrupts
// reach both paths through one counter, which they poll from their loops. Results go to standard
// output, progress and errors to standard error. The exit status is 0 for success, 1 for a goal
// not reached and 2 for a start refused for lack of usable input.
std::atomic<int> g_interrupts{0};
// Only counts. What an interrupt means is decided where the counter is polled, in runHeadless and
// in the window's timer, so no updater code runs inside the handler.
void onInterrupt() { g_interrupts.fetch_add(1); }

// Questions without a window: a line from the terminal, or none.
class ConsoleDialogs : public ui::Dialogs {
public:
    // Answers OK at once, whatever buttons the request has, and reads nothing from standard input,
    // so a run does not stop at a message.
    ui::Answer messageBox(const ui::MessageBoxRequest& r) override {
        std::cerr << r.text << "\n";
        return ui::Answer::OK;
    }
    // No value means that nobody could answer: standard input is not a terminal or has ended. An
    // empty line is an answer and comes back as an empty string.
    std::optional<std::string> inputBox(const ui::InputRequest& r) override {
        if (!platform::standardInputIsTerminal()) return std::nullopt;
        std::cerr << r.prompt << " ";
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        return line;
    }
};

// Looks on each drive from C to Z as the path map resolves it, so applyDrives must have run on
// `paths` before. An error from the file system counts as "not there" instead of throwing.
bool advancedMarkerPresent(platform::PathMap& paths) {
    std::error_code ec;
    for (char drive = 'C'; drive <= 'Z'; ++drive) {
        const std::string path = paths.toHost(std::string(1, drive) +
                                              ":\\Program Files\\Norvane\\NVX\\advancedmode.txt");
        if (std::filesystem::exists(path, ec)) return true;
    }
    return false;
}

// Fails only when the history as a whole cannot be read. Damaged lines are reported and skipped,
// and a history that is missing or has no matching run still returns 0.
int printHistory(const updater::CommandLine& cl, platform::PathMap& paths) {
    const std::string file = paths.toHost(updater::kHistoryFile);
    const auto read = updater::readHistory(file);
    if (!read.error.empty()) {
        std::cerr << "nvx-updater: the history cannot be read: " << read.error << "\n";
        return 1;
    }
    for (int line : read.damagedLines)
        std::cerr << "nvx-updater: line " << line << " of " << file
                  << " cannot be read; it is left out.\n";
    std::vector<updater::RunRecord> runs;
    for (const auto& r : read.records)
        if (cl.serial.empty() || r.serial == cl.serial) runs.push_back(r);
    // Comes before the test for an empty list, so a program reading the JSON gets no sentence in
    // its place: no runs means no output.
    if (cl.json) {
        for (const auto& r : runs) std::cout << updater::toJsonLine(r) << "\n";
        return 0;
    }
    if (runs.empty()) {
        std::cout << (read.missing ? "No update has been recorded yet (" + file + ")."
                                   : "No run recorded" +
                                         (cl.serial.empty() ? std::string()
                                                            : " for serial number " + cl.serial) +
                                         " in " + file + ".")
                  << "\n";
        return 0;
    }
    std::cout << updater::historyTable(runs);
    return 0;
}

// Prepares, shows the plan, asks, starts, and then turns the loop until the updater has finished.
// Each return before up.start leaves the update unstarted.
int runHeadless(updater::Updater& up, const updater::CommandLine& cl,
                platform::SteadyEventLoop& loop) {
    const bool terminal = platform::standardErrorIsTerminal();
    // Set before prepare, so that log lines written during the preparation are shown too.
    up.onChange = [&up, terminal] {
        // Kept between calls as the index of the first log line not yet printed, so each line
        // appears once. This relies on the log only growing.
        static size_t logged = 0;
        for (; logged < up.log().size(); ++logged)
            std::cerr << (terminal ? "\r\033[K" : "") << up.log()[logged] << "\n";
        // The progress line overwrites itself with terminal control codes, so it is left out when
        // standard error goes to a file or pipe; the log lines still go there.
        if (up.phase() == updater::Phase::Running && terminal) {
            std::fprintf(stderr, "\r\033[K%5.1f%%  %s  (about %lld s left)", up.progress() * 100.0,
                         up.stepText().c_str(),
                         static_cast<long long>((up.remainingMs() + 999) / 1000));
            std::fflush(stderr);
        }
    };
    if (!up.prepare()) {
        std::cerr << "nvx-updater: " << up.outcome() << "\n";
        return 1;
    }
    const auto& plan = up.plan();
    // Checked before anything is started, since the number is needed only after the flash, when it
    // would be too late to ask for it.
    if (plan.bootMode && plan.serial.empty()) {
        std::cerr << "nvx-updater: the cycler is in its boot loader and cannot tell its serial "
                     "number, which the "
                     "reset after the flash needs. Give it with --serial S (it is on the label on "
                     "the back of the "
                     "cycler). Nothing has been changed.\n";
        return 2;
    }
    std::cerr << "Plan for " << updater::modelName(plan.model) << " (package version "
              << plan.packageVersion << "):\n";
    for (const auto& step : plan.steps) std::cerr << "  - " << step << "\n";
    std::cerr << "Expected time: " << (plan.expectedMs + 999) / 1000 << " s (flash part "
              << (plan.flashMs + 999) / 1000 << " s)\n";
    if (!cl.yes) {
        std::cerr << "Start the update? [y/N] ";
        std::string answer;
        // End of input counts as a no, so without --yes a run with no one to answer does not
        // start.
        if (!std::getline(std::cin, answer) ||
            (answer != "y" && answer != "Y" && answer != "yes")) {
            std::cerr << "Nothing has been changed.\n";
            return 1;
        }
    }
    // Needs the finished plan as well as the command line, so it can only follow prepare.
    const auto run = updater::headlessRun(cl, up.plan());
    if (!run.note.empty()) std::cerr << "nvx-updater: " << run.note << "\n";
    up.start(run.choices);
    // Starts from 0, not from the present count: a Ctrl+C pressed during the preparation or the
    // question then counts as the first press as soon as the loop polls.
    int lastInterrupts = 0;
    int64_t askedAt = -1;
    loop.runUntil([&] {
        if (up.finished()) return true;
        const int interrupts = g_interrupts.load();
        if (interrupts == lastInterrupts) return false;
        lastInterrupts = interrupts;
        // With a first press at 10,000 ms, a second at 14,999 cancels, while one at 15,000 only
        // asks again and opens a new five seconds.
        if (askedAt >= 0 && loop.nowMs() - askedAt < 5000) {
            up.cancel();
        } else {
            askedAt = loop.nowMs();
            std::cerr << "\nPress Ctrl+C again within 5 seconds to cancel the update.\n";
        }
        // A cancel does not end the loop either; it turns on until the updater reports that it has
        // finished, so the outcome printed below is the final one.
        return false;
    });
    std::cerr << "\n" << up.outcome() << "\n";
    return up.phase() == updater::Phase::Completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto cl = updater::parseCommandLine(args);
    if (!cl) {
        std::cerr << "nvx-updater: " << cl.error() << "\n" << updater::kUsage;
        return 2;
    }
    if (cl->help) {
        std::cout << updater::kUsage;
        return 0;
    }
    if (cl->version) {
        std::cout << "nvx-updater " << NVX_VERSION << "\n";
        return 0;
    }
    if (cl->history) {
        platform::AppConfig config;
        platform::PathMap paths;
        config.applyDrives(paths);
        return printHistory(*cl, paths);
    }

    if (cl->scan) {
        platform::AppConfig config;
        platform::ProfileFiles profile(
            [&config](const std::string& name) { return config.profilePath(name); });
        platform::SteadyEventLoop loop;
        const auto candidates =
            link::scanCandidates([&config](int n) { return config.deviceForPort(n); });
        // No device at all gives 1, the same status as a scan that finds no cycler.
        if (candidates.empty()) {
            std::cout << "No serial device found on this computer.\n";
            return 1;
        }
        std::cerr << "Asking " << candidates.size() << " serial device(s) who they are, at most "
                  << link::kScanReplyMs / 1000
                  << " s each; nothing but the question \"*IDN?\" is sent.\n";
        const auto results = link::scanAll(loop, candidates, link::readScanLineSettings(profile),
                                           [](size_t i, size_t n, const std::string& device) {
                                               std::cerr << "[" << i + 1 << "/" << n << "] "
                                                         << device << "\n";
                                           });
        std::cout << link::scanTable(results);
        // One identified cycler is enough for status 0, so a script can test for it without
        // reading the table.
        for (const auto& r : results)
            if (r.status == link::ScanResult::Status::Cycler) return 0;
        return 1;
    }
#if NVX_UPDATER_WINDOW
    // Made only for the window, so that the command line also works without a display. It is
    // declared ahead of the window and dialogs because Qt widgets need it for as long as they
    // live.
    std::unique_ptr<QApplication> app;
    if (!cl->headless) {
        app = std::make_unique<QApplication>(argc, argv);
        QCoreApplication::setApplicationName("nvx-updater");
        gui::StartupProbe::installIfAsked();
    }
#else
    if (!cl->headless) {
        std::cerr << "nvx-updater: this build has no window; give the port and the model "
                     "(--port N --model helion|quorva)\n"
                  << updater::kUsage;
        return 2;
    }
#endif

    platform::AppConfig config;
    platform::PathMap paths;
    config.applyDrives(paths);
    platform::ProfileFiles profile(
        [&config](const std::string& name) { return config.profilePath(name); });

    updater::Options options;
    options.wallClock = platform::utcTimestamp;
    options.host = platform::hostName();
    options.user = platform::userName();
    options.device = cl->device;
    if (cl->headless) {
        options.model = *cl->model;
        // Port 1 is used when none is given. The backend below prefers a named device to the
        // port's own mapping.
        options.port = cl->port ? cl->port : 1;
        options.serial = cl->serial;
        options.advancedMode = true;  // the command line is for service departments
        // Leaving out the protocol save and restore is the advanced mode's
        // choice, on the command line as in the window.
        if (cl->noProtocols && !advancedMarkerPresent(paths)) {
            std::cerr << "nvx-updater: --no-protocols is accepted only in the advanced mode "
                         "(nvx's Options -> AdvancedMode, which leaves advancedmode.txt in the "
                         "program folder)\n";
            return 2;
        }
    }
#if NVX_UPDATER_WINDOW
    else {
        const std::string handOff = paths.toHost(link::kHandOffFile);
        const auto request = link::handoff::readFile(handOff);
        if (!request) {
            const std::string text =
                "The hand-off file " + handOff + " cannot be used: " + request.error() +
                ".\n\nNothing has been changed. Start the update from nvx: choose the port "
                "and the model, then press Continue.";
            // Said twice, because a start from nvx may have no terminal in which the text could be
            // seen.
            std::cerr << "nvx-updater: " << text << "\n";
            gui::QtDialogs().message(text, ui::Buttons::OK, ui::Icon::Critical,
                                     "NV Thermal Cycler Update Utility");
            return 2;
        }
        options.port = request->port;
        options.model = request->model == link::handoff::ModelCode::Helion ? updater::Model::Helion
                                                                           : updater::Model::Quorva;
        // Either source is enough: the flag in the hand-off file or the marker file on one of the
        // drives.
        options.advancedMode = request->advancedMode || advancedMarkerPresent(paths);
    }
#endif

    // The device of a port: the one given, else the port's mapping; after
    // "Find my cycler" the one the updater turned to.
    const updater::Updater* current = nullptr;
    // The backend is needed by the serial library, and that by the updater, so the updater cannot
    // exist yet. The pointer is captured by reference and set later; until then the device from
    // the command line is used.
    const auto ports =
        platform::makeSystemPortBackend([&config, &current, given = cl->device](int port) {
            const std::string device = current ? current->device() : given;
            return device.empty() ? config.deviceForPort(port) : device;
        });

    if (cl->headless) {
        platform::SteadyEventLoop loop;
        ConsoleDialogs dialogs;
        platform::SerialLibrary serial(*ports, loop);
        platform::ThreadKermitLibrary kermit(
            serial, platform::ThreadKermitLibrary::defaultReceiveFolder(),
            platform::ThreadKermitLibrary::defaultLogFolder(), &paths);
        updater::Updater up(link::LineServices{loop, serial, kermit, profile, paths}, dialogs,
                            options);
        // From here on port lookups follow the updater's own device, which may change during its
        // work.
        current = &up;
        platform::onInterrupt(onInterrupt);
        return runHeadless(up, *cl, loop);
    }

#if NVX_UPDATER_WINDOW
    gui::QtEventLoop loop;
    gui::QtDialogs dialogs;
    platform::SerialLibrary serial(*ports, loop);
    platform::ThreadKermitLibrary kermit(serial,
                                         platform::ThreadKermitLibrary::defaultReceiveFolder(),
                                         platform::ThreadKermitLibrary::defaultLogFolder(), &paths);
    updater::Updater up(link::LineServices{loop, serial, kermit, profile, paths}, dialogs, options);
    current = &up;
    gui::UpdaterWindow window(up, options.advancedMode);
    up.onChange = [&window] { window.refresh(); };
    window.show();
    // --yes: start at once and close when done (for unattended stations).
    window.setUnattended(cl->yes);
    // Runs on the first turn of the event loop, not before it, so the window is already shown
    // while the cycler is being asked.
    QTimer::singleShot(0, [&] { window.showPrepared(up.prepare()); });
    // A session that ends (logout, shutdown, SIGTERM) or Ctrl+C: a run under
    // way is cancelled, which writes its record, and the updater leaves.
    platform::onInterrupt(onInterrupt);
    QTimer interruptWatch;
    bool cancelAsked = false;
    // Polls the counter from the event loop, where the updater and the window may be used. Unlike
    // the command line, one interrupt is enough here.
    interruptWatch.callOnTimeout([&] {
        if (g_interrupts.load() == 0) return;
        if (up.phase() == updater::Phase::Running) {
            // Asked once only, as the timer comes round every 100 ms while the cancelled run is
            // still winding up.
            if (!cancelAsked) up.cancel();
            cancelAsked = true;
            // Quitting now would cut the cancel short; a later tick quits once the phase has left
            // Running.
            if (up.phase() == updater::Phase::Running) return;
        }
        QApplication::quit();
    });
    interruptWatch.start(100);
    QApplication::exec();
    // Closing the window before an update has completed also gives 1.
    return up.phase() == updater::Phase::Completed ? 0 : 1;
#else
    return 2;
#endif
}
