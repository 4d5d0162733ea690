/*
 * Wraps POSIX file calls so that failures come back as a result, mostly with an error text. Files
 * are opened first and then checked through their descriptor, so the file that was checked is the
 * one used. Folder works relative to an open directory, and OutputFile owns the descriptor it
 * writes to. writeFileBytes() builds on OutputFile to replace a file through a temporary one
 * beside it.
 */
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/file.h>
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
        // ENOTDIR means that a part of the path is a file, so the target cannot exist either.
        // Other errors, such as a refused permission, are Failed.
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
    // The limit itself is allowed: with maxBytes at 10, a file of 10 bytes is read and one of 11
    // is refused before any reading.
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return tooLarge();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size only serves to reserve memory. The loop reads to the end of the file, since some
    // files, such as those in /proc, report a size of 0.
    if (st.st_size > 0) r.bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = errnoText(errno);
            // A failed read hands back no partial content.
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

// Tests by really creating the file and removing it again. O_EXCL makes an existing file or link
// fail, so the unlink is reached only after this call has made the file itself.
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

struct Folder::State {
    explicit State(int d) : fd(d) {}
    // Folders hold this through a shared_ptr, so the descriptor is closed when the last of them
    // goes.
    ~State() { ::close(fd); }
    int fd;
};

Folder Folder::open(const std::string& hostPath, std::string* error) {
    // Later calls go through this descriptor, so they stay in the same folder even if its path is
    // renamed.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = hostPath + ": " + errnoText(errno);
        return {};
    }
    return Folder(std::make_shared<State>(fd));
}

Folder Folder::sub(const std::string& name, std::string* error) const {
    // The name must be a single path component, because ".." or a slash would lead out of this
    // folder.
    if (!valid() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
        if (error) *error = name + ": not a folder name";
        return {};
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(m_state->fd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST is accepted, as another process may have made the folder in the meantime. The
        // second open uses the same flags, so a link in that place is still refused.
        if (::mkdirat(m_state->fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            if (error) *error = name + ": " + errnoText(errno);
            return {};
        }
        fd = ::openat(m_state->fd, name.c_str(), flags);
    }
    if (fd < 0) {
        // Building the message may change errno, so it is saved first.
        const int e = errno;
        if (error)
            *error = name + (e == ELOOP || e == ENOTDIR ? ": is not a folder (a link or a file)"
                                                        : ": " + errnoText(e));
        return {};
    }
    return Folder(std::make_shared<State>(fd));
}

// Returns an open file under a name that was free, with access for the owner alone. The name
// pointer must not be null and is written only on success.
OutputFile Folder::createTemp(const std::string& prefix, std::string* name,
                              std::string* error) const {
    if (!valid()) {
        if (error) *error = "no folder";
        return {};
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        // sizeof counts the closing zero byte, so 37 - 1 leaves the 36 letters and digits to pick
        // from.
        for (int i = 0; i < 8; ++i) candidate += kLetters[pick() % (sizeof kLetters - 1)];
        const int fd = ::openat(m_state->fd, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return OutputFile(fd);
        }
        // Only a name that is taken is worth another try; other errors would come back each time.
        if (errno != EEXIST) {
            if (error) *error = errnoText(errno);
            return {};
        }
    }
    if (error) *error = "no free temporary name";
    return {};
}

bool Folder::rename(const std::string& from, const std::string& to, std::string* error) const {
    // Both names are in this folder, and an existing target is replaced in one step.
    if (valid() && ::renameat(m_state->fd, from.c_str(), m_state->fd, to.c_str()) == 0) return true;
    if (error) *error = valid() ? errnoText(errno) : "no folder";
    return false;
}

void Folder::remove(const std::string& name) const {
    if (valid()) ::unlinkat(m_state->fd, name.c_str(), 0);
}

bool Folder::exists(const std::string& name) const {
    struct stat st {};
    // A link is not followed, so one that points nowhere still counts as existing.
    return valid() && ::fstatat(m_state->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<uint64_t> Folder::freeBytes() const {
    struct statvfs s {};
    if (!valid() || ::fstatvfs(m_state->fd, &s) != 0) return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. The cast comes first so that the product is formed in 64 bits.
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

OutputFile::~OutputFile() {
    if (valid()) ::close(static_cast<int>(m_handle));
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(static_cast<int>(m_handle));
        m_handle = other.m_handle;
        // Leaves one owner, so the descriptor is not closed twice.
        other.m_handle = -1;
    }
    return *this;
}

OutputFile OutputFile::open(const std::string& path, Mode mode, std::string* error,
                            unsigned newFileMode) {
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    if (mode == Mode::Truncate) flags |= O_TRUNC;
    // Append also needs read access, because lastByte() reads from the file. The access modes are
    // values and not separate bits, so O_WRONLY must be taken out before O_RDWR goes in.
    if (mode == Mode::Append) flags = (flags & ~O_WRONLY) | O_RDWR | O_APPEND;
    // Non-blocking: a FIFO in the file's place must not hold the program.
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(newFileMode));
    if (fd < 0) {
        // ENXIO is what a FIFO without a reader gives here; its own text would speak of a missing
        // device.
        if (error) *error = errnoText(errno == ENXIO ? EINVAL : errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "is not a regular file";
        return {};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return OutputFile(fd);
}

bool OutputFile::write(const char* data, size_t n, std::string* error) {
    const int fd = static_cast<int>(m_handle);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, or the loop could spin for ever. After a
        // short write the loop goes on from there: if 60 of 100 bytes were taken, the next call
        // offers the other 40.
        if (w <= 0) {
            if (error) *error = w < 0 ? errnoText(errno) : "nothing could be written";
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Gives 0 to 255, or -1 for a file that is empty or cannot be read. The unsigned type keeps a last
// byte of 0xFF apart from -1, and pread leaves the file position alone.
int OutputFile::lastByte() const {
    struct stat st {};
    const int fd = static_cast<int>(m_handle);
    unsigned char last = 0;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || ::pread(fd, &last, 1, st.st_size - 1) != 1)
        return -1;
    return last;
}

// Waits until the lock is free. The lock is advisory, so it holds back only those who also call
// flock, and closing the file releases it.
void OutputFile::lockExclusive() {
    while (::flock(static_cast<int>(m_handle), LOCK_EX) != 0 && errno == EINTR) {
    }
}

void OutputFile::setPermissions(unsigned mode) {
    (void)::fchmod(static_cast<int>(m_handle), static_cast<mode_t>(mode));
}

void OutputFile::setModifiedTime(int64_t unixSeconds) {
    const timespec times[2] = {{static_cast<time_t>(unixSeconds), 0},
                               {static_cast<time_t>(unixSeconds), 0}};
    ::futimens(static_cast<int>(m_handle), times);
}

bool OutputFile::sync(std::string* error) {
    if (::fsync(static_cast<int>(m_handle)) == 0) return true;
    if (error) *error = errnoText(errno);
    return false;
}

bool OutputFile::close(std::string* error) {
    const int fd = static_cast<int>(m_handle);
    // Cleared before the close, so that the destructor does not close the same number again, even
    // when this close reports an error.
    m_handle = -1;
    if (::close(fd) == 0) return true;
    if (error) *error = errnoText(errno);
    return false;
}

bool writeFileBytes(const std::string& path, const std::string& bytes, bool replace,
                    std::string* error, unsigned newFileMode) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    struct stat old {};
    // The mask drops the file type bits: 0100644 becomes 0644.
    const mode_t perms =
        ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : static_cast<mode_t>(newFileMode);
    // The temporary file lies in the target's folder because rename cannot cross file systems. The
    // process id keeps two programs from using the same name.
    const std::string written = replace ? path + ".tmp" + std::to_string(::getpid()) : path;
    std::string why;
    // The temporary file is private until it has the old one's permissions.
    OutputFile f = OutputFile::open(
        written, replace ? OutputFile::Mode::Truncate : OutputFile::Mode::Overwrite, &why, 0600);
    if (!f.valid()) return fail(why);
    if (replace) f.setPermissions(perms);
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file.
    if (!f.write(bytes, &why) || (replace && !f.sync(&why))) {
        f.close(nullptr);
        if (replace) ::unlink(written.c_str());
        return fail(why);
    }
    // Some write errors appear only at close, so it is checked while the old file is still in
    // place.
    if (!f.close(&why)) {
        if (replace) ::unlink(written.c_str());
        return fail(why);
    }
    if (replace && ::rename(written.c_str(), path.c_str()) != 0) {
        why = errnoText(errno);
        ::unlink(written.c_str());
        return fail(why);
    }
    return true;
}

std::FILE* openStream(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

// On success the caller owns the stream and must close it. The error pointer must not be null, as
// it is written without a check.
RegularStream openRegularStream(const std::string& path, std::string* error) {
    // Opened without waiting: a FIFO (or a device) would otherwise block
    // here until something writes to it. Only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = errnoText(errno);
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return {};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    RegularStream r;
    // On success the stream takes over the descriptor, and fclose will close it. On failure it
    // still belongs to this function.
    r.file = ::fdopen(fd, "rb");
    if (!r.file) {
        *error = errnoText(errno);
        ::close(fd);
        return {};
    }
    r.size = static_cast<int64_t>(st.st_size);
    r.modified = static_cast<int64_t>(st.st_mtime);
    return r;
}

// fsync sees only what the kernel holds, so the stream's own buffer has to be flushed first.
bool syncStream(std::FILE* f) { return std::fflush(f) == 0 && ::fsync(fileno(f)) == 0; }

bool truncateStream(std::FILE* f, int64_t length) {
    // Bytes still in the buffer would otherwise be written after the cut and could lengthen the
    // file again.
    return std::fflush(f) == 0 && ::ftruncate(fileno(f), static_cast<off_t>(length)) == 0;
}

bool seekStream(std::FILE* f, int64_t offset) {
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool mayAccess(const std::string& path, bool write) {
    // access() judges by the real user id, not the effective one.
    return ::access(path.c_str(), write ? (R_OK | W_OK) : R_OK) == 0;
}

int processId() { return static_cast<int>(::getpid()); }

bool systemRandomBytes(unsigned char* out, size_t n) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A short read counts as a failure, so true means that all n bytes were filled.
    const bool ok = ::read(fd, out, n) == static_cast<ssize_t>(n);
    ::close(fd);
    return ok;
}

}  // namespace nvx::platform
