#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace nvx::platform {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

FileRead readRegularFile(const std::string& path, uint64_t maxBytes) {
    FileRead r;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        r.status =
            e == ENOENT || e == ENOTDIR ? FileRead::Status::Missing : FileRead::Status::Failed;
        r.error = errnoText(e);
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = errnoText(errno);
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        r.status = FileRead::Status::NotRegular;
        r.error = S_ISDIR(st.st_mode) ? "is a folder, not a file" : "is not a regular file";
        return r;
    }
    auto tooLarge = [&] {
        ::close(fd);
        r.bytes.clear();
        r.status = FileRead::Status::TooLarge;
        r.error = "is larger than " + byteSizeText(maxBytes);
        return r;
    };
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (st.st_size > 0) r.bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = errnoText(errno);
            r.bytes.clear();
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        r.bytes.append(buffer, static_cast<size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (r.bytes.size() > maxBytes) return tooLarge();
    }
    ::close(fd);
    r.status = FileRead::Status::Ok;
    return r;
}

bool canCreateFile(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why) *why = errnoText(errno);
        return false;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

std::string byteSizeText(uint64_t bytes) {
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024 || bytes % 1024 != 0) return std::to_string(bytes) + " bytes";
    uint64_t v = bytes / 1024;
    int u = 0;
    while (u < 3 && v % 1024 == 0 && v >= 1024) {
        v /= 1024;
        ++u;
    }
    return std::to_string(v) + " " + units[u];
}

Folder::Folder(int fd)
    : m_fd(new int(fd), [](int* p) {
          if (*p >= 0) ::close(*p);
          delete p;
      }) {}

Folder Folder::open(const std::string& hostPath, std::string* error) {
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = hostPath + ": " + errnoText(errno);
        return {};
    }
    return Folder(fd);
}

Folder Folder::sub(const std::string& name, std::string* error) const {
    if (!valid() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
        if (error) *error = name + ": not a folder name";
        return {};
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(*m_fd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(*m_fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            if (error) *error = name + ": " + errnoText(errno);
            return {};
        }
        fd = ::openat(*m_fd, name.c_str(), flags);
    }
    if (fd < 0) {
        const int e = errno;
        if (error)
            *error = name + (e == ELOOP || e == ENOTDIR ? ": is not a folder (a link or a file)"
                                                        : ": " + errnoText(e));
        return {};
    }
    return Folder(fd);
}

int Folder::createTemp(const std::string& prefix, std::string* name, std::string* error) const {
    if (!valid()) {
        if (error) *error = "no folder";
        return -1;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        for (int i = 0; i < 8; ++i) candidate += kLetters[pick() % (sizeof kLetters - 1)];
        const int fd = ::openat(*m_fd, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            if (error) *error = errnoText(errno);
            return -1;
        }
    }
    if (error) *error = "no free temporary name";
    return -1;
}

bool Folder::rename(const std::string& from, const std::string& to, std::string* error) const {
    if (valid() && ::renameat(*m_fd, from.c_str(), *m_fd, to.c_str()) == 0) return true;
    if (error) *error = valid() ? errnoText(errno) : "no folder";
    return false;
}

void Folder::remove(const std::string& name) const {
    if (valid()) ::unlinkat(*m_fd, name.c_str(), 0);
}

bool Folder::exists(const std::string& name) const {
    struct stat st {};
    return valid() && ::fstatat(*m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<uint64_t> Folder::freeBytes() const {
    struct statvfs s {};
    if (!valid() || ::fstatvfs(*m_fd, &s) != 0) return std::nullopt;
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

}  // namespace nvx::platform
