// nvx-make-packages: writes sample upgrade packages (version files, Helion
// and Quorva firmware images, Bivex archives) under a root folder, in the
// download folder layout the program reads. For tests and the demo.
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/Version.h"
#include "sim/Packages.h"

// Collects the command line into a PackageOptions and a root folder, hands both to writePackages
// and prints the file names it returns. Parsing errors go through the usage lambda, which ends the
// process at once, so the code after a check can rely on it having passed. The exit status is 0
// for success or help, 2 for a usage error and 1 when writing throws.
int main(int argc, char** argv) {
    if (nvx::platform::printedVersion(argc, argv, "nvx-make-packages")) return 0;
    nvx::sim::PackageOptions opt;
    std::string root;
    bool quiet = false;
    auto usage = [](const std::string& why) {
        const bool help = why == "help";
        (help ? std::cout : std::cerr)
            << (help ? "" : "nvx-make-packages: " + why + "\n")
            << "usage: nvx-make-packages ROOT [--records N] [--bytes-per-record N]\n"
            << "         [--cr] [--bivex-frontend X.YZ] [--archive-bytes N] [--seed N] [--quiet]\n"
            << "writes ROOT/dload/... ; N records per image at most " << nvx::sim::kMaxImageRecords
            << "\n";
        std::exit(help ? 0 : 2);
    };
    // The whole text must be a number: for "12x" strtol stops at the x, so *end is not zero and
    // the value is refused. An empty value and "-5" are refused too.
    auto number = [&](const std::string& flag, const char* v) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (!*v || *end || n < 0) usage("bad number for " + flag);
        return n;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves the loop's own index, so the value is not looked at again as an option. The next
        // argument is taken as it is, even when it starts with a dash.
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--records")
            opt.records = static_cast<int>(number(a, next()));
        else if (a == "--bytes-per-record")
            opt.bytesPerRecord = static_cast<int>(number(a, next()));
        else if (a == "--cr")
            opt.lineEnd = "\r";
        else if (a == "--bivex-frontend")
            opt.bivexFrontEnd = next();
        else if (a == "--archive-bytes")
            opt.archiveBytes = static_cast<size_t>(number(a, next()));
        else if (a == "--seed")
            opt.seed = static_cast<unsigned>(number(a, next()));
        else if (a == "--quiet")
            quiet = true;
        else if (a == "--help" || a == "-h")
            usage("help");
        else if (!a.empty() && a[0] == '-')
            usage("unknown option " + a);
        else if (root.empty())
            root = a;
        else
            usage("only one root folder");
    }
    // Checked after the loop because the root may stand before, between or after the options.
    if (root.empty()) usage("root folder missing");
    try {
        const auto files = nvx::sim::writePackages(root, opt);
        if (!quiet)
            for (const auto& f : files) std::cout << f << "\n";
    } catch (const std::exception& e) {
        std::cerr << "nvx-make-packages: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
