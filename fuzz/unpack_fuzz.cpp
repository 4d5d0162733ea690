// Unpacking a zip archive into the download folder, on any archive: the
// plan and the unpacking never fail, nothing is written outside the
// folder, every name planned stays below it, and the unpacking never writes
// more than the limits allow.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "download/Unpack.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// One scratch tree for the whole run: drive C with the download folder,
// and the archive beside it; removed when the run ends.
struct Scratch {
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "nvx-unpack-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

const fs::path& scratch() {
    static const Scratch s;
    return s.root;
}

uint64_t bytesBelow(const fs::path& folder, size_t* entries) {
    uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        ++*entries;
        if (it->is_symlink(ec)) std::abort();  // links are never made
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = scratch();
    const fs::path drive = root / "c";
    const fs::path dload = drive / "Program Files" / "Norvane" / "NVX" / "dload";
    const fs::path archive = root / "pkg.zip";
    std::error_code ec;
    fs::remove_all(drive, ec);
    fs::create_directories(dload);
    {
        std::FILE* f = std::fopen(archive.c_str(), "wb");
        if (!f) std::abort();
        if (size && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
    nvx::platform::PathMap paths;
    paths.setDriveRoot('C', drive.string());
    nvx::download::UnpackLimits limits;
    limits.maxTotal = 1 << 20;
    limits.reserve = 0;
    limits.freeBytes = uint64_t{1} << 30;
    const auto plan = nvx::download::planUnpack(
        archive.string(), "C:\\Program Files\\Norvane\\NVX\\dload", paths, limits);
    if (!plan.readable) return 0;
    for (const auto& file : plan.files) {
        const std::string& rel = file.relative;
        if (rel.empty() || rel[0] == '/' || rel == ".." || rel.rfind("../", 0) == 0 ||
            rel.find("/../") != std::string::npos ||
            (rel.size() >= 3 && rel.compare(rel.size() - 3, 3, "/..") == 0))
            std::abort();
        if (file.hostPath.rfind(dload.string() + "/", 0) != 0) std::abort();
    }
    if (!plan.tooLarge.empty()) return 0;
    const auto result = nvx::download::unpack(archive.string(), plan);
    size_t inside = 0, everywhere = 0;
    const uint64_t written = bytesBelow(dload, &inside);
    (void)bytesBelow(drive, &everywhere);
    // Only the folders down to the download folder lie outside it.
    if (everywhere != inside + 4) std::abort();
    if (written > plan.allowedTotal()) std::abort();
    if (result.ok && result.written > plan.files.size()) std::abort();
    return 0;
}
