// Files on disk for the transfer engines (see DiskFiles.h).
#include "platform/transfer/DiskFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace nvx::platform::transfer {

namespace fs = std::filesystem;

DiskFileSource::DiskFileSource(const std::string& path) {
    // Opened without waiting: a FIFO (or a device) chosen as a file to send
    // would otherwise block here until something writes to it. Only a
    // regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        m_error = std::strerror(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_file = ::fdopen(fd, "rb");
    if (!m_file) {
        m_error = std::strerror(errno);
        ::close(fd);
        return;
    }
    m_size = static_cast<int64_t>(st.st_size);
    m_mtime = static_cast<int64_t>(st.st_mtime);
    m_name = fs::path(path).filename().string();
}

DiskFileSource::~DiskFileSource() {
    if (m_file) std::fclose(m_file);
}

long DiskFileSource::read(char* buffer, size_t max) {
    if (!m_file) return -1;
    const size_t n = std::fread(buffer, 1, max, m_file);
    if (n == 0 && std::ferror(m_file)) return -1;
    return static_cast<long>(n);
}

bool DiskFileSource::seek(int64_t offset) {
    if (!m_file || offset < 0 || offset > m_size) return false;
    return fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

FolderSink::~FolderSink() {
    if (m_file) close(false);
}

bool FolderSink::openAt(const std::string& name, const char* mode) {
    if (m_file) close(false);
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    m_final = (fs::path(m_folder) / name).string();
    m_temp = (fs::path(m_folder) / ("." + name + ".part")).string();
    m_file = std::fopen(m_temp.c_str(), mode);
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

bool FolderSink::openResume(const std::string& name, int64_t offset) {
    if (!m_resume || offset < 0 || partialLength(name) < offset) return false;
    if (!openAt(name, "r+b")) return false;
    // Whatever lies beyond the offset was not confirmed: cut it.
    if (ftruncate(fileno(m_file), static_cast<off_t>(offset)) != 0 ||
        fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        m_error = m_temp + ": " + std::strerror(errno);
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

bool FolderSink::write(const char* data, size_t n) {
    if (!m_file) return false;
    if (std::fwrite(data, 1, n, m_file) == n) return true;
    m_error = m_temp + ": " + std::strerror(errno);
    return false;
}

bool FolderSink::close(bool complete) {
    if (!m_file) return false;
    const bool flushed = std::fflush(m_file) == 0 && fsync(fileno(m_file)) == 0;
    if (!flushed) m_error = m_temp + ": " + std::strerror(errno);
    const bool closed = std::fclose(m_file) == 0 && flushed;
    m_file = nullptr;
    const int64_t mtime = m_mtime;
    m_mtime = 0;
    std::error_code ec;
    if (!complete || !closed) {
        if (!m_resume || !closed) fs::remove(m_temp, ec);
        return false;
    }
    if (mtime > 0) {
        struct utimbuf t {};
        t.actime = static_cast<time_t>(mtime);
        t.modtime = static_cast<time_t>(mtime);
        utime(m_temp.c_str(), &t);
    }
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
