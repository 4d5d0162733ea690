// nvx-install: lays out the program folder on the mapped drive C so that a
// fresh installation runs without manual set-up:
//
//   <drive C>/Program Files/Norvane/NVX/           program folder (comchk.txt goes here)
//   <drive C>/Program Files/Norvane/NVX/dload/     download folder for the upgrade packages
//   <drive C>/Program Files/Norvane/NVX/help/readme.txt   the user help opened by Help
//   <config>/modems.ini                             the modem database (kept when present)
//
// Drive C is ~/.local/share/nvx/drive_c unless nvx.ini ([Drives] C=...) or
// NVX_DRIVE_C says otherwise, exactly as for the program. When the download
// folder holds no version file yet, sample upgrade packages are written by
// nvx-make-packages (next to this program), so the start screen has
// something to show; real packages are never overwritten.
//
//   nvx-install [--no-samples] [--readme FILE] [--updater FILE] [--port COMn=DEVICE]...
//
// --port maps a port to a device in nvx.ini ([Ports]), as the settings
// window's Ports page does (the demo points COM1..COM4 at the simulator so).
//
// The updater program that Continue starts for a Helion or Quorva ("NV
// Thermal Cycler Update Utility.exe") is a symbolic link to the nvx-updater
// next to this program, so it starts without a shell and follows rebuilds;
// --updater FILE installs a copy of FILE there instead.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/ProgramFolder.h"
#include "platform/AppConfig.h"
#include "platform/Paths.h"
#include "platform/Version.h"

namespace fs = std::filesystem;

namespace {

fs::path ownFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

#ifndef NVX_SOURCE_DATA_DIR
#define NVX_SOURCE_DATA_DIR ""
#endif

bool hasVersionFile(const fs::path& dload) {
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(dload, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "helion.txt" || name == "bivex.txt" || name == "quorva.txt") return true;
    }
    return false;
}

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (nvx::platform::printedVersion(argc, argv, "nvx-install")) return 0;
    bool samples = true;
    std::string readmeArg, updaterArg;
    std::vector<std::pair<int, std::string>> ports;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-samples")
            samples = false;
        else if (a == "--port" && i + 1 < argc) {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            if (v.size() < 6 || v.compare(0, 3, "COM") != 0 || eq != 4 || v[3] < '1' ||
                v[3] > '9') {
                std::cerr << "nvx-install: --port " << v << ": give COM1..COM9=DEVICE\n";
                return 2;
            }
            ports.emplace_back(v[3] - '0', v.substr(eq + 1));
        } else if (a == "--readme" && i + 1 < argc)
            readmeArg = argv[++i];
        else if (a == "--updater" && i + 1 < argc)
            updaterArg = argv[++i];
        else {
            const bool help = a == "--help" || a == "-h";
            (help ? std::cout : std::cerr) << "usage: nvx-install [--no-samples] [--readme FILE] "
                                              "[--updater FILE] [--port COMn=DEVICE]...\n";
            return help ? 0 : 2;
        }
    }

    nvx::platform::AppConfig config;
    for (const auto& [port, device] : ports) {
        if (!config.set("Ports", "COM" + std::to_string(port), device)) {
            std::cerr << "nvx-install: cannot write " << config.configFile()
                      << (config.refusal().empty() ? std::string()
                                                   : " (it " + config.refusal() + ")")
                      << "\n";
            return 1;
        }
    }
    nvx::platform::PathMap paths;
    config.applyDrives(paths);
    // The help text and the modem database: share/nvx once installed, else
    // the data folder of the tree this program was built from.
    const fs::path here = ownFolder();
    std::vector<fs::path> dataDirs;
    if (*NVX_SOURCE_DATA_DIR) dataDirs.emplace_back(NVX_SOURCE_DATA_DIR);
    dataDirs.push_back(here / "../data");
    dataDirs.push_back(fs::current_path() / "data");
    nvx::app::FolderSetup how;
    how.refresh = true;
    how.readme = readmeArg;
    how.updater = updaterArg;
    const nvx::app::SetupReport report = nvx::app::setUpProgramFolder(
        paths, nvx::app::findInstalledFiles(here, dataDirs), config.profilePath("modems.ini"), how);
    for (const std::string& done : report.done)
        if (done.rfind("updater: ", 0) == 0) std::cout << "Updater: " << done.substr(9) << "\n";
    for (const std::string& problem : report.problems)
        std::cerr << "nvx-install: " << problem << "\n";
    if (!report.ok()) return 1;
    const fs::path program = report.programFolder;
    const fs::path dload = program / "dload";
    std::error_code ec;
    if (!fs::exists(config.profilePath("modems.ini"), ec))
        std::cerr << "nvx-install: modems.ini not installed (the built-in Generic Hayes "
                     "commands are used)\n";

    std::cout << "Program folder: " << program.string() << "\n";
    if (samples && !hasVersionFile(dload)) {
        const fs::path maker = ownFolder() / "nvx-make-packages";
        if (!fs::exists(maker, ec)) {
            std::cout << "No sample packages: " << maker.string() << " was not built.\n";
        } else if (run({maker.string(), program.string(), "--quiet"}) != 0) {
            std::cerr << "nvx-install: writing the sample packages failed\n";
            return 1;
        } else {
            std::cout << "Sample upgrade packages written to " << dload.string() << "\n";
        }
    }
    return 0;
}
