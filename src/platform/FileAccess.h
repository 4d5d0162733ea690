// Careful access to files that others can tamper with.
//
// readRegularFile reads one of the program's own files (settings, the
// hand-off file, version files, images, saved protocols) and refuses
// anything that is not a plain file: a FIFO or a device is never opened in
// a way that waits for a writer, and a file above the reader's size limit
// is not read at all.
//
// Folder is a handle on an open directory. Everything below it is reached
// by name relative to the handle, one level at a time and never through a
// symbolic link, so a folder swapped for a link after a plan was made
// cannot send the writing elsewhere.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace nvx::platform {

inline constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

struct FileRead {
    enum class Status { Ok, Missing, NotRegular, TooLarge, Failed };
    Status status = Status::Failed;
    std::string bytes;  // the whole file when Ok
    std::string error;  // the cause in words otherwise ("is not a regular file")
    bool ok() const { return status == Status::Ok; }
};

FileRead readRegularFile(const std::string& path, uint64_t maxBytes = kNoSizeLimit);

// Whether a new file can be made at `path` (tried, then removed again); the
// cause in `why` when not.
bool canCreateFile(const std::string& path, std::string* why);

// "1 MiB", "64 KiB", "2 GiB", "300 bytes".
std::string byteSizeText(uint64_t bytes);

class Folder {
public:
    Folder() = default;
    // The folder at `hostPath` (links in the path itself are followed: it is
    // the place the caller chose); empty with `error` set when it cannot be
    // opened.
    static Folder open(const std::string& hostPath, std::string* error);

    bool valid() const { return m_fd && *m_fd >= 0; }
    // A folder inside this one, made when missing; never a link. Empty with
    // `error` set otherwise.
    Folder sub(const std::string& name, std::string* error) const;
    // A new file under a fresh temporary name beginning with `prefix`, for
    // writing; -1 with `error` set when it cannot be made.
    int createTemp(const std::string& prefix, std::string* name, std::string* error) const;
    // Renames within this folder, replacing `to` (a link at `to` is replaced,
    // not followed).
    bool rename(const std::string& from, const std::string& to, std::string* error) const;
    void remove(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Free space for an ordinary user on the folder's file system.
    std::optional<uint64_t> freeBytes() const;

private:
    explicit Folder(int fd);
    std::shared_ptr<int> m_fd;
};

}  // namespace nvx::platform
