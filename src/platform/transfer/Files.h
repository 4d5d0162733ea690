// What every file-transfer engine (Kermit, XMODEM, YMODEM, ZMODEM, ASCII)
// reads from and writes to. The engines do no I/O of their own: files are
// reached through these two interfaces, so tests can use files in memory.
#pragma once

#include <cstdint>
#include <string>

namespace nvx::platform::transfer {

// The file being sent.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual std::string name() const = 0;  // as the peer should store it
    virtual int64_t size() const = 0;
    // Modification time in seconds since 1970, 0 when unknown.
    virtual int64_t mtime() const { return 0; }
    // Next bytes of the file: the count, 0 at the end, -1 on a read error.
    virtual long read(char* buffer, size_t max) = 0;
    // Go to `offset` (a resend or a resumed transfer); false when the file
    // cannot be repositioned there.
    virtual bool seek(int64_t offset) {
        (void)offset;
        return false;
    }
};

// Where received files go. The name given to open() is already confined.
class FileSink {
public:
    virtual ~FileSink() = default;
    virtual bool open(const std::string& name) = 0;
    virtual bool write(const char* data, size_t n) = 0;
    // complete=false discards what was written (unless kept for a resume).
    virtual bool close(bool complete) = 0;
    // The sender's modification time for the open file (seconds since 1970),
    // given to it when it is closed complete. Sinks without times ignore it.
    virtual void setModificationTime(int64_t mtime) { (void)mtime; }
    // Resuming an interrupted receive: how many bytes of `name` are kept
    // from an earlier attempt (0: none), and opening it to go on from
    // `offset`. Sinks that cannot resume keep the defaults.
    virtual int64_t partialLength(const std::string& name) {
        (void)name;
        return 0;
    }
    virtual bool openResume(const std::string& name, int64_t offset) {
        (void)name;
        (void)offset;
        return false;
    }
    // A stored file of that name: true with its length and modification
    // time (seconds since 1970); false when there is none.
    virtual bool existing(const std::string& name, int64_t* size, int64_t* mtime) {
        (void)name;
        (void)size;
        (void)mtime;
        return false;
    }
    // Opening `name` to go on at the end of the stored file of that name
    // (the stored part stays as it is until the whole is complete).
    virtual bool openAppend(const std::string& name) {
        (void)name;
        return false;
    }
    // Bytes that can still be stored; -1 when unknown.
    virtual int64_t freeSpace() { return -1; }
};

}  // namespace nvx::platform::transfer
