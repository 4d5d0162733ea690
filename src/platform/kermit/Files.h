// Files on disk for the Kermit engine: the file being sent, and the folder
// that received files go to. A received file is written under a temporary
// name and only takes its real name when it arrived complete, so a failed
// or cancelled transfer leaves nothing half-written behind.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/kermit/Engine.h"

namespace nvx::platform::kermit {

class DiskFileSource : public FileSource {
public:
    // `path` is opened at once; check ok().
    explicit DiskFileSource(const std::string& path);
    ~DiskFileSource() override;
    bool ok() const { return m_file != nullptr; }
    std::string name() const override { return m_name; }
    int64_t size() const override { return m_size; }
    long read(char* buffer, size_t max) override;

private:
    std::FILE* m_file = nullptr;
    std::string m_name;
    int64_t m_size = 0;
};

class FolderSink : public FileSink {
public:
    explicit FolderSink(std::string folder) : m_folder(std::move(folder)) {}
    ~FolderSink() override;
    bool open(const std::string& name) override;
    bool write(const char* data, size_t n) override;
    bool close(bool complete) override;
    // Full path of the last file stored.
    const std::string& lastStored() const { return m_lastStored; }

private:
    std::string m_folder;
    std::FILE* m_file = nullptr;
    std::string m_temp, m_final, m_lastStored;
};

}  // namespace nvx::platform::kermit
