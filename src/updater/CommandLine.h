// The updater's command line.
//
//   nvx-updater                      the window, on the port and model that
//                                    nvx handed over in comchk.txt
//   nvx-updater --port COMn|--device PATH --model helion|quorva
//               [--yes] [--flash-again] [--serial S] [--no-protocols]
//                                    the same update without a window, with a
//                                    progress line; one process per port
//   nvx-updater --yes                the window, started at once and closed
//                                    at the end (unattended)
//   nvx-updater --history [--serial S] [--json]
//                                    the service record of every run
//   nvx-updater --scan               which serial devices have a cycler
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "updater/Updater.h"

namespace nvx::updater {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool headless = false;  // any of the options below except --help/--version
    int port = 0;           // from --port COMn
    std::string device;     // from --device PATH (served as port 1)
    std::optional<Model> model;
    bool yes = false;          // start without asking
    bool flashAgain = false;   // write the firmware again (a running cycler is saved first)
    bool noProtocols = false;  // leave out the protocol save and restore (advanced mode)
    std::string serial;        // for a cycler found in its boot loader
    bool history = false;      // print the service record (--history [--serial S] [--json])
    bool json = false;
    bool scan = false;  // find the cyclers on this computer's serial devices
};

// Reads argv[1..]; a failure says what is wrong.
platform::Result<CommandLine> parseCommandLine(const std::vector<std::string>& args);

// What a run from the command line does with the protocols on the cycler
// of `plan`, and the line that says so ("" when nothing needs saying).
// --flash-again never leaves out the save of a running cycler: only
// --no-protocols (the advanced mode's choice) does.
struct HeadlessRun {
    RunChoices choices;
    std::string note;
};
HeadlessRun headlessRun(const CommandLine& cl, const Plan& plan);

extern const char* const kUsage;

}  // namespace nvx::updater
