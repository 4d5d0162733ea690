// Files that are not what a reader expects, put where it looks: a FIFO that
// nobody writes to (a reader that waits for a writer hangs), a link to an
// endless device (a reader without a limit fills the memory) and a sparse
// file one byte above the reader's limit. POSIX only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/FileAccess.h"
#include "support/Files.h"

namespace nvx::test {

enum class Hostile { Fifo, EndlessDevice, Oversized };
inline constexpr Hostile kHostileKinds[] = {Hostile::Fifo, Hostile::EndlessDevice,
                                            Hostile::Oversized};

inline const char* hostileName(Hostile kind) {
    switch (kind) {
        case Hostile::Fifo:
            return "a FIFO";
        case Hostile::EndlessDevice:
            return "a link to /dev/zero";
        case Hostile::Oversized:
            return "a file above the limit";
    }
    return "";
}

// Replaces whatever is at `path` (its folders are made).
inline void plantHostile(const std::string& path, Hostile kind, uint64_t limit) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    switch (kind) {
        case Hostile::Fifo:
            ::mkfifo(path.c_str(), 0600);
            break;
        case Hostile::EndlessDevice:
            std::filesystem::create_symlink("/dev/zero", path);
            break;
        case Hostile::Oversized:
            writeFile(path, "VERSION 1.00\r\n");
            std::filesystem::resize_file(path, limit + 1);
            break;
    }
}

// How the reader names the refusal, after the file's path.
inline std::string hostileRefusal(Hostile kind, uint64_t limit) {
    return kind == Hostile::Oversized ? " is larger than " + platform::byteSizeText(limit)
                                      : ": is not a regular file";
}

}  // namespace nvx::test
