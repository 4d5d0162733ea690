// Names from the cycler as paths: a name accepted for a path never leads
// outside the base folder, and the unique name is never one already taken.
#include <cstdlib>
#include <string>

#include "protocols/ProtocolFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nvx::protocols;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string folder = input.substr(0, cut);
    const std::string program = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    const std::string file = SafeFileName(program);
    if (file.size() != program.size()) std::abort();
    if (!NameStaysInside(folder) || !NameStaysInside(file)) return 0;
    const std::filesystem::path base = "/base";
    const auto path = ProtocolPath(base, folder, file).lexically_normal();
    const auto rel = path.lexically_relative(base);
    if (rel.empty() || *rel.begin() == ".." || std::distance(rel.begin(), rel.end()) != 2)
        std::abort();
    const std::string unique = UniqueFileName(file, {file, file + "(2)"});
    if (unique == file || unique == file + "(2)") std::abort();
    return 0;
}
