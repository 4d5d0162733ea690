// Files on disk for the transfer engines (see DiskFiles.h).
#include "platform/transfer/DiskFiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/FileAccess.h"

namespace nvx::platform::transfer {

namespace fs = std::filesystem;

DiskFileSource::DiskFileSource(const std::string& path) {
    // Only a regular file is read: a FIFO (or a device) chosen as a file to
    // send is refused without waiting for something to write to it.
    const RegularStream opened = openRegularStream(path, &m_error);
    // m_error now holds the reason, and the size, time and name keep their empty defaults.
    if (!opened.file) return;
    m_file = opened.file;
    m_size = opened.size;
    m_mtime = opened.modified;
    m_name = fs::path(path).filename().string();
}

DiskFileSource::~DiskFileSource() {
    if (m_file) std::fclose(m_file);
}

// Returns 0 at the end of the file and -1 on an error or without a file. Bytes read before an
// error are still delivered; the error shows on the next call that gets nothing.
long DiskFileSource::read(char* buffer, size_t max) {
    if (!m_file) return -1;
    const size_t n = std::fread(buffer, 1, max, m_file);
    if (n == 0 && std::ferror(m_file)) return -1;
    return static_cast<long>(n);
}

// The limit is the size found at opening; seeking exactly to the end is allowed.
bool DiskFileSource::seek(int64_t offset) {
    if (!m_file || offset < 0 || offset > m_size) return false;
    return seekStream(m_file, offset);
}

// A file still open here was never confirmed complete, so it is not stored under its real name.
FolderSink::~FolderSink() {
    if (m_file) close(false);
}

// Ends an unfinished earlier file as incomplete first. "a.txt" is written as ".a.txt.part" in the
// same folder, so the final rename need not cross file systems. A folder that cannot be created
// shows up as a failed open.
bool FolderSink::openAt(const std::string& name, const char* mode) {
    if (m_file) close(false);
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    m_final = (fs::path(m_folder) / name).string();
    m_temp = (fs::path(m_folder) / ("." + name + ".part")).string();
    m_file = openStream(m_temp, mode);
    if (!m_file) m_error = m_temp + ": " + std::strerror(errno);
    return m_file != nullptr;
}

bool FolderSink::open(const std::string& name) { return openAt(name, "wb"); }

int64_t FolderSink::partialLength(const std::string& name) {
    if (!m_resume) return 0;
    std::error_code ec;
    const auto n = fs::file_size(fs::path(m_folder) / ("." + name + ".part"), ec);
    return ec ? 0 : static_cast<int64_t>(n);
}

// With 5000 bytes kept, offset 4096 cuts the last 904 and goes on from there, while offset 6000 is
// refused. The mode is "r+b" because "wb" would empty the partial file.
bool FolderSink::openResume(const std::string& name, int64_t offset) {
    if (!m_resume || offset < 0 || partialLength(name) < offset) return false;
    if (!openAt(name, "r+b")) return false;
    // Whatever lies beyond the offset was not confirmed: cut it.
    if (!truncateStream(m_file, offset) || !seekStream(m_file, offset)) {
        m_error = m_temp + ": " + std::strerror(errno);
        // Closed directly rather than through close(), which leaves the partial file on disk.
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

// The outputs are written only on true; a time that cannot be read is given as 0.
bool FolderSink::existing(const std::string& name, int64_t* size, int64_t* mtime) {
    std::error_code ec;
    const fs::path path = fs::path(m_folder) / name;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto length = fs::file_size(path, ec);
    if (ec) return false;
    const auto written = fs::last_write_time(path, ec);
    *size = static_cast<int64_t>(length);
    *mtime = ec ? 0
                : std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::file_clock::to_sys(written).time_since_epoch())
                      .count();
    return true;
}

bool FolderSink::openAppend(const std::string& name) {
    // The stored file is copied and the copy grows: a transfer that fails
    // leaves the stored file as it was.
    std::error_code ec;
    const fs::path stored = fs::path(m_folder) / name;
    const fs::path temp = fs::path(m_folder) / ("." + name + ".part");
    fs::copy_file(stored, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        m_error = temp.string() + ": " + ec.message();
        return false;
    }
    return openAt(name, "ab");
}

// Returns -1 when the space cannot be found out, for instance while the folder does not exist yet.
int64_t FolderSink::freeSpace() {
    std::error_code ec;
    const fs::space_info info = fs::space(m_folder, ec);
    return ec ? -1 : static_cast<int64_t>(info.available);
}

bool FolderSink::write(const char* data, size_t n) {
    if (!m_file) return false;
    if (std::fwrite(data, 1, n, m_file) == n) return true;
    m_error = m_temp + ": " + std::strerror(errno);
    return false;
}

// Returns true only when the file is stored under its real name, so closing an incomplete file
// gives false even if nothing failed. The data is synced before the rename, so the real name is
// not given to content that could not be written out.
bool FolderSink::close(bool complete) {
    if (!m_file) return false;
    const bool flushed = syncStream(m_file);
    if (!flushed) m_error = m_temp + ": " + std::strerror(errno);
    const bool closed = std::fclose(m_file) == 0 && flushed;
    m_file = nullptr;
    // Taken and cleared before the outcome is known, so that a failed file does not pass its time
    // on to the next one.
    const int64_t mtime = m_mtime;
    m_mtime = 0;
    std::error_code ec;
    if (!complete || !closed) {
        // A partial file is kept only with resume on and after a clean flush and close; otherwise
        // its length could not be relied on for resuming.
        if (!m_resume || !closed) fs::remove(m_temp, ec);
        return false;
    }
    if (mtime > 0)
        fs::last_write_time(m_temp,
                            std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(mtime))),
                            ec);
    // Replaces a file already stored under that name. It also resets ec, so a modification time
    // that could not be set does not fail the transfer.
    fs::rename(m_temp, m_final, ec);
    if (ec) {
        m_error = m_final + ": " + ec.message();
        fs::remove(m_temp, ec);
        return false;
    }
    m_lastStored = m_final;
    return true;
}

}  // namespace nvx::platform::transfer
