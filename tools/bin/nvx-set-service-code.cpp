// nvx-set-service-code: sets the service code that opens the service
// screen and the advanced mode. Only a salted hash of the code is written,
// to [Service] CodeHash in nvx.ini ($NVX_CONFIG_DIR or $XDG_CONFIG_HOME/nvx).
//
// The code is read from the terminal without echo (asked twice), or as one
// line from standard input when that is not a terminal; never from the
// command line, where other users could see it in the process list.
//
//   nvx-set-service-code            set a new code
//   nvx-set-service-code --default  go back to the built-in default code
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "platform/AppConfig.h"
#include "platform/Version.h"
#include "startscreen/ServiceCode.h"

namespace {

std::string readCode(const char* prompt) {
    std::string line;
    if (!isatty(STDIN_FILENO)) {
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::cerr << prompt << std::flush;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (nvx::platform::printedVersion(argc, argv, "nvx-set-service-code")) return 0;
    nvx::platform::AppConfig config;
    const std::string arg = argc > 1 ? argv[1] : "";
    if (arg == "--help" || arg == "-h" || argc > 2 || (!arg.empty() && arg != "--default")) {
        const bool help = arg == "--help" || arg == "-h";
        (help ? std::cout : std::cerr)
            << "usage: nvx-set-service-code [--default]\n"
            << "Sets the three-character service code; only its salted hash is stored, in "
            << config.configFile() << ".\n";
        return help ? 0 : 2;
    }
    if (arg == "--default") {
        if (!config.set(nvx::startscreen::kServiceSection, nvx::startscreen::kServiceCodeKey,
                        nvx::startscreen::defaultServiceCodeHash())) {
            std::cerr << "nvx-set-service-code: could not write " << config.configFile() << "\n";
            return 1;
        }
        std::cerr << "The built-in default service code is in force again.\n";
        return 0;
    }
    const std::string code = readCode("New service code (three characters): ");
    if (isatty(STDIN_FILENO) && readCode("Once more: ") != code) {
        std::cerr << "nvx-set-service-code: the two entries differ; nothing was changed.\n";
        return 1;
    }
    if (const auto set = nvx::startscreen::setServiceCode(config, code); !set) {
        std::cerr << "nvx-set-service-code: " << set.error() << "; nothing was changed.\n";
        return 1;
    }
    ::chmod(config.configFile().c_str(), 0600);  // a short secret: keep even its hash private
    std::cerr << "Service code changed (" << config.configFile() << ").\n";
    return 0;
}
