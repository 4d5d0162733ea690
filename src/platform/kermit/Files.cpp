// Files on disk for the Kermit engine (see Files.h).
#include "platform/kermit/Files.h"

#include <filesystem>

namespace nvx::platform::kermit {

namespace fs = std::filesystem;

DiskFileSource::DiskFileSource(const std::string& path) {
    std::error_code ec;
    // A folder or a missing path leaves m_file null, which ok() reports.
    if (!fs::is_regular_file(path, ec)) return;
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file) return;
    m_size = static_cast<int64_t>(fs::file_size(path, ec));
    m_name = fs::path(path).filename().string();
}

DiskFileSource::~DiskFileSource() {
    if (m_file) std::fclose(m_file);
}

long DiskFileSource::read(char* buffer, size_t max) {
    if (!m_file) return -1;
    const size_t n = std::fread(buffer, 1, max, m_file);
    // Bytes read before an error are still handed on; -1 is for a failed read that gave none, 0
    // for the end of the file.
    if (n == 0 && std::ferror(m_file)) return -1;
    return static_cast<long>(n);
}

FolderSink::~FolderSink() {
    if (m_file) close(false);
}

bool FolderSink::open(const std::string& name) {
    // A file still open here was never reported complete, so its part file is removed.
    if (m_file) close(false);
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    m_final = (fs::path(m_folder) / name).string();
    m_temp = (fs::path(m_folder) / ("." + name + ".part")).string();
    m_file = std::fopen(m_temp.c_str(), "wb");
    return m_file != nullptr;
}

bool FolderSink::write(const char* data, size_t n) {
    return m_file && std::fwrite(data, 1, n, m_file) == n;
}

bool FolderSink::close(bool complete) {
    if (!m_file) return false;
    // fclose writes out the last buffered bytes, so a full disk may show only here; the file then
    // counts as incomplete.
    const bool flushed = std::fclose(m_file) == 0;
    m_file = nullptr;
    std::error_code ec;
    if (!complete || !flushed) {
        fs::remove(m_temp, ec);
        return false;
    }
    // Both names lie in the same folder, so this moves no data between file systems.
    fs::rename(m_temp, m_final, ec);
    if (ec) {
        fs::remove(m_temp, ec);
        return false;
    }
    m_lastStored = m_final;
    return true;
}

}  // namespace nvx::platform::kermit
