// Files on disk for the transfer engines: the file being sent, and the
// folder that received files go to. A received file is written under a
// temporary name (".name.part") and only takes its real name when it
// arrived complete, so a failed or cancelled transfer leaves nothing
// half-written under the real name. With resume on, an incomplete file
// keeps its temporary name, and a later transfer of the same name can go
// on from its length.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/transfer/Files.h"

namespace nvx::platform::transfer {

class DiskFileSource : public FileSource {
public:
    // `path` is opened at once, without waiting on a FIFO or a device,
    // which are refused; check ok().
    explicit DiskFileSource(const std::string& path);
    ~DiskFileSource() override;
    bool ok() const { return m_file != nullptr; }
    // Why it could not be opened, in words ("it is not a regular file").
    const std::string& error() const { return m_error; }
    std::string name() const override { return m_name; }
    int64_t size() const override { return m_size; }
    int64_t mtime() const override { return m_mtime; }
    long read(char* buffer, size_t max) override;
    bool seek(int64_t offset) override;

private:
    std::FILE* m_file = nullptr;
    std::string m_name;
    std::string m_error;
    int64_t m_size = 0;
    int64_t m_mtime = 0;
};

class FolderSink : public FileSink {
public:
    explicit FolderSink(std::string folder) : m_folder(std::move(folder)) {}
    ~FolderSink() override;
    // Keep an incomplete file for a later resume instead of removing it.
    void setResume(bool on) { m_resume = on; }
    // Give the next file closed complete this modification time (seconds
    // since 1970; 0 leaves the time of writing).
    void setModificationTime(int64_t mtime) override { m_mtime = mtime; }
    bool open(const std::string& name) override;
    bool write(const char* data, size_t n) override;
    bool close(bool complete) override;
    int64_t partialLength(const std::string& name) override;
    bool openResume(const std::string& name, int64_t offset) override;
    bool existing(const std::string& name, int64_t* size, int64_t* mtime) override;
    bool openAppend(const std::string& name) override;
    int64_t freeSpace() override;
    // Full path of the last file stored.
    const std::string& lastStored() const { return m_lastStored; }
    const std::string& folder() const { return m_folder; }
    // Why the last open, write or close failed.
    const std::string& lastError() const { return m_error; }

private:
    bool openAt(const std::string& name, const char* mode);
    std::string m_folder;
    bool m_resume = false;
    int64_t m_mtime = 0;
    std::FILE* m_file = nullptr;
    std::string m_temp, m_final, m_lastStored, m_error;
};

}  // namespace nvx::platform::transfer
