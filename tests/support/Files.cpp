/*
 * Moves whole files as raw bytes, makes and fingerprints test data, and owns the temporary folders
 * tests work in. A TempDir creates its folder under a random name and deletes it with its contents
 * when destroyed, so paths taken from it are good only while it lives. Scratch holds a TempDir and
 * adds two subfolders.
 */
#include "support/Files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace nvx::test {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string; fileExists tells the two apart.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string digest(const std::string& data) {
    uint64_t h = 1469598103934665603ull;
    // Taken as unsigned char, byte 0x80 enters as 128; a signed char would be sign-extended and
    // flip the upper bits too.
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    return std::to_string(data.size()) + ":" + std::to_string(h);
}

std::string randomData(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string d(n, '\0');
    for (char& c : d) c = static_cast<char>(rng());
    return d;
}

TempDir::TempDir(const std::string& tag) {
    // A new folder of our own in the system's temporary folder ("/tmp").
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "nvx-" + tag + "-";
        // The size less one leaves out the terminating zero: 63 - 1 = 62 letters and digits.
        for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
        const fs::path candidate = base / name;
        // False when the name is already taken, so an existing folder is never adopted; the next
        // attempt draws a new name.
        if (fs::create_directory(candidate, ec) && !ec) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
            m_path = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a folder in " + base.string());
}

TempDir::~TempDir() {
    if (std::getenv("NVX_TEST_KEEP")) return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

Scratch::Scratch(const std::string& tag) : folder(tag), dir(folder.path()) {
    fs::create_directories(peer());
    fs::create_directories(ours());
}

}  // namespace nvx::test
