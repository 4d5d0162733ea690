// Careful access to files that others can tamper with.
//
// readRegularFile reads one of the program's own files (settings, the
// hand-off file, version files, images, saved protocols) and refuses
// anything that is not a plain file: a FIFO or a device is never opened in
// a way that waits for a writer (the type is checked on the open file, so a
// swap after a check does not count), and a file above the reader's size
// limit is not read at all.
//
// Folder is a handle on an open directory. Everything below it is reached
// by name relative to the handle, one level at a time and never through a
// symbolic link, so a folder swapped for a link after a plan was made
// cannot send the writing elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace nvx::platform {

struct FileRead {
    enum class Status { Ok, Missing, NotRegular, TooLarge, Failed };
    Status status = Status::Failed;
    std::string bytes;  // the whole file when Ok
    std::string error;  // the cause in words otherwise ("is not a regular file")
    bool ok() const { return status == Status::Ok; }
    // The cause with the file's name: "<path> is larger than 64 KiB",
    // "<path>: is not a regular file".
    std::string why(const std::string& path) const {
        return path + (status == Status::TooLarge ? " " : ": ") + error;
    }
};

// Every reader names its limit: nothing the program reads may fill the
// memory because a file grew, or a link to an endless device took its place.
FileRead readRegularFile(const std::string& path, uint64_t maxBytes);
// The same, for a caller that tells the user why a file was not read: the
// failure names the file and the cause ("<path> is larger than 64 KiB",
// "<path>: is not a regular file").
Result<std::string> readFileBytes(const std::string& path, uint64_t maxBytes);

// Whether a new file can be made at `path` (tried, then removed again); the
// cause in `why` when not.
bool canCreateFile(const std::string& path, std::string* why);

// "1 MiB", "64 KiB", "2 GiB", "300 bytes".
std::string byteSizeText(uint64_t bytes);

// A file open for writing. Move-only; closing checks that every byte
// reached the disk's cache (a full disk often shows only there).
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    enum class Mode {
        Truncate,   // made when missing, emptied otherwise
        Overwrite,  // made when missing, written from the start, never emptied
        Append,     // made when missing, every write at the end
    };
    // Refuses (with the cause in `error`) anything that is not a regular
    // file, without waiting on a FIFO in the file's place. A new file gets
    // `newFileMode` where the system has permission bits.
    static OutputFile open(const std::string& path, Mode mode, std::string* error,
                           unsigned newFileMode = 0644);

    bool valid() const { return m_handle != -1; }
    bool write(const char* data, size_t n, std::string* error);
    bool write(const std::string& bytes, std::string* error) {
        return write(bytes.data(), bytes.size(), error);
    }
    // The last byte of the file, or -1 for an empty one.
    int lastByte() const;
    // Held until close: another writer that locks waits (appending a line).
    void lockExclusive();
    // Permission bits (0644, 0755) where the system has them.
    void setPermissions(unsigned mode);
    void setModifiedTime(int64_t unixSeconds);
    bool sync(std::string* error);
    bool close(std::string* error);

private:
    explicit OutputFile(intptr_t handle) : m_handle(handle) {}
    friend class Folder;
    intptr_t m_handle = -1;  // a descriptor, or a system handle
};

// Writes `bytes` to the file at `path`. Replace writes a temporary file
// beside it and renames it over the old one, so a reader sees the old
// content or the new, never a part, and the file keeps its permissions (a
// new one gets `newFileMode` where the system has such bits); without
// Replace an existing file is written over from the start. The cause of a
// failure goes to `error` ("<path>: <cause>").
bool writeFileBytes(const std::string& path, const std::string& bytes, bool replace,
                    std::string* error, unsigned newFileMode = 0644);

// A C stream on a file named in UTF-8 ("rb", "wb", "r+b").
std::FILE* openStream(const std::string& path, const char* mode);
// A regular file opened for reading ("rb"), its size and modification time
// (Unix seconds) taken from the open file. A FIFO or a device in its place
// is refused without waiting for a writer, a folder too; null with the
// cause in `error` ("it is a folder", "it is not a regular file", the
// system's words).
struct RegularStream {
    std::FILE* file = nullptr;
    int64_t size = 0;
    int64_t modified = 0;
};
RegularStream openRegularStream(const std::string& path, std::string* error);
// Flush a stream's data to the disk.
bool syncStream(std::FILE* f);
bool truncateStream(std::FILE* f, int64_t length);
bool seekStream(std::FILE* f, int64_t offset);

// Whether this user may read (and write) the file or device at `path`.
bool mayAccess(const std::string& path, bool write);
// This process's number, for names of temporary files.
int processId();
// Bytes from the system's random source; false when it has none.
bool systemRandomBytes(unsigned char* out, size_t n);

class Folder {
public:
    Folder() = default;
    // The folder at `hostPath` (links in the path itself are followed: it is
    // the place the caller chose); empty with `error` set when it cannot be
    // opened.
    static Folder open(const std::string& hostPath, std::string* error);

    bool valid() const { return m_state != nullptr; }
    // A folder inside this one, made when missing; never a link. Empty with
    // `error` set otherwise.
    Folder sub(const std::string& name, std::string* error) const;
    // A new file under a fresh temporary name beginning with `prefix`, for
    // writing; invalid with `error` set when it cannot be made.
    OutputFile createTemp(const std::string& prefix, std::string* name, std::string* error) const;
    // Renames within this folder, replacing `to` (a link at `to` is replaced,
    // not followed).
    bool rename(const std::string& from, const std::string& to, std::string* error) const;
    void remove(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Free space for an ordinary user on the folder's file system.
    std::optional<uint64_t> freeBytes() const;

    struct State;  // the open folder, as the system holds it

private:
    explicit Folder(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace nvx::platform
