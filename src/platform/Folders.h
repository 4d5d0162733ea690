// Folders read through open handles: a walk opens each subfolder relative
// to its open parent and takes the entries' types from the listing, so the
// system never looks a path up again from the root (which costs a lookup
// per path component, per folder).
//
// A handle is a small number; -1 is "none". Every handle that open() or
// openAt() gave must be given back to close().
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nvx::platform {

class FolderReader {
public:
    enum class Kind : uint8_t { Folder, File, Link, Unknown, Other };
    struct Entry {
        std::string name;  // as the file system spells it
        Kind kind;         // as the listing gives it: Link and Unknown say nothing of the target
    };
    using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

    virtual ~FolderReader() = default;

    // A folder by its path; -1 when it cannot be opened.
    virtual int open(const std::string& hostPath) = 0;
    // A subfolder of an open folder, by its name there; -1 when it cannot be
    // opened (not a folder, no permission, no handle left).
    virtual int openAt(int folder, const std::string& name) = 0;
    // Every entry but "." and "..", in the file system's order; false when
    // the folder cannot be read.
    virtual bool read(int folder, std::vector<Entry>& out) = 0;
    // What an entry of an open folder is, a link followed to its target:
    // Folder, File or Other (a dangling or looping link is Other).
    virtual Kind kindAt(int folder, const std::string& name) = 0;
    // Which folder a handle holds (to notice a link back into a walk).
    virtual Identity identity(int folder) = 0;
    virtual void close(int folder) = 0;
};

// The system's folders.
FolderReader& systemFolders();

}  // namespace nvx::platform
