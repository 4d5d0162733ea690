// Files and folders for tests: whole-file reads and writes, seeded random
// contents, a short fingerprint to compare files by, and temporary folders
// removed when the test ends (kept for a look when NVX_TEST_KEEP is set).
#pragma once

#include <cstddef>
#include <string>

namespace nvx::test {

std::string readFile(const std::string& path);
// Creates the folders above `path` when they are missing.
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// FNV-1a over the whole contents, with the size: tells any two files of our
// tests apart and is short to print.
std::string digest(const std::string& data);
// `n` bytes from a generator seeded with `seed`: the same every run.
std::string randomData(size_t n, unsigned seed);

// A temporary folder of its own for each test.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

// A temporary folder with one side for a peer program and one for our end.
struct Scratch {
    explicit Scratch(const std::string& tag = "scratch");
    std::string peer() const { return dir + "/peer"; }
    std::string ours() const { return dir + "/ours"; }

    TempDir folder;
    std::string dir;
};

}  // namespace nvx::test
