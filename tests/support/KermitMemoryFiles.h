// Files held in memory for Kermit engines in tests: a source that sends a
// string, a sink that keeps every completed file by name.
#pragma once

#include <algorithm>
#include <map>
#include <string>

#include "platform/transfer/kermit/Engine.h"

namespace nvx::test {

using namespace nvx::platform::kermit;

struct MemorySource : FileSource {
    MemorySource(std::string n, std::string d) : fileName(std::move(n)), data(std::move(d)) {}
    std::string name() const override { return fileName; }
    int64_t size() const override { return static_cast<int64_t>(data.size()); }
    long read(char* buffer, size_t max) override {
        const size_t n = std::min(max, data.size() - pos);
        data.copy(buffer, n, pos);
        pos += n;
        return static_cast<long>(n);
    }
    std::string fileName, data;
    size_t pos = 0;
};

struct MemorySink : FileSink {
    bool open(const std::string& name) override {
        current.clear();
        currentName = name;
        return true;
    }
    bool write(const char* d, size_t n) override {
        current.append(d, n);
        return true;
    }
    bool close(bool complete) override {
        if (complete)
            stored[currentName] = current;
        else
            ++discarded;
        return true;
    }
    std::map<std::string, std::string> stored;
    std::string current, currentName;
    int discarded = 0;
};

}  // namespace nvx::test
