/*
 * Hands out small integer handles for open host folders, each an index into a table of directory
 * streams, and lists or examines what the folders hold. A handle comes from a host path or from a
 * name relative to another handle, and stays usable until close releases its slot to the next
 * open. One mutex guards the tables, but reading and stat calls run after it is released, so a
 * handle must not be closed while another call still uses it.
 */
#include "platform/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace nvx::platform {

namespace {

FolderReader::Kind kindOfMode(mode_t mode) {
    return S_ISDIR(mode)   ? FolderReader::Kind::Folder
           : S_ISREG(mode) ? FolderReader::Kind::File
                           : FolderReader::Kind::Other;
}

// POSIX: a handle is an open directory stream; its descriptor opens the
// subfolders and looks entries up relative to the folder.
class PosixFolders final : public FolderReader {
public:
    int open(const std::string& hostPath) override {
        return adopt(::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    int openAt(int folder, const std::string& name) override {
        DIR* d = stream(folder);
        if (!d) return -1;
        // Resolving the name against the open descriptor still works if the folder has been
        // renamed since it was opened. O_DIRECTORY makes anything but a folder fail, which adopt
        // turns into -1.
        return adopt(::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    bool read(int folder, std::vector<Entry>& out) override {
        DIR* d = nullptr;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (folder < 0 || static_cast<size_t>(folder) >= m_streams.size()) return false;
            d = m_streams[static_cast<size_t>(folder)];
            fresh = m_fresh[static_cast<size_t>(folder)];
            // Taken and cleared under one lock: the first read starts where the stream already
            // stands, while a later one rewinds and lists from the beginning again.
            m_fresh[static_cast<size_t>(folder)] = false;
        }
        if (!d) return false;
        if (!fresh) ::rewinddir(d);
        while (const dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            Kind kind = Kind::Unknown;
#ifdef DT_UNKNOWN
            switch (e->d_type) {
                case DT_DIR:
                    kind = Kind::Folder;
                    break;
                case DT_REG:
                    kind = Kind::File;
                    break;
                case DT_LNK:
                    kind = Kind::Link;
                    break;
                // Some file systems do not report a type here; kindAt can settle it with a stat.
                case DT_UNKNOWN:
                    kind = Kind::Unknown;
                    break;
                default:
                    kind = Kind::Other;
                    break;
            }
#endif
            // Entries are appended, so whatever the caller already had in out stays.
            out.push_back({n, kind});
        }
        return true;
    }
    Kind kindAt(int folder, const std::string& name) override {
        DIR* d = stream(folder);
        struct stat st {};
        // Flags of 0 follow symbolic links: a link to a folder gives Folder, a dangling one fails
        // and gives Other.
        if (!d || ::fstatat(::dirfd(d), name.c_str(), &st, 0) != 0) return Kind::Other;
        return kindOfMode(st.st_mode);
    }
    // Device and inode together tell whether two handles are the same folder, whatever path led
    // there. {0, 0} means failure.
    Identity identity(int folder) override {
        DIR* d = stream(folder);
        struct stat st {};
        if (!d || ::fstat(::dirfd(d), &st) != 0) return {0, 0};
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    void close(int folder) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (folder < 0 || static_cast<size_t>(folder) >= m_streams.size()) return;
        if (DIR* d = m_streams[static_cast<size_t>(folder)]) ::closedir(d);
        m_streams[static_cast<size_t>(folder)] = nullptr;
        m_free.push_back(folder);
    }

private:
    int adopt(int fd) {
        if (fd < 0) return -1;
        // On success the stream owns fd and closedir closes it; on failure fd is still ours to
        // close.
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return -1;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // With 0, 1 and 2 open, closing 1 makes the next open return 1. Its fresh flag must be set
        // again, as the previous user may have cleared it.
        if (!m_free.empty()) {
            const int h = m_free.back();
            m_free.pop_back();
            m_streams[static_cast<size_t>(h)] = d;
            m_fresh[static_cast<size_t>(h)] = true;
            return h;
        }
        m_streams.push_back(d);
        m_fresh.push_back(true);
        return static_cast<int>(m_streams.size() - 1);
    }
    DIR* stream(int folder) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (folder < 0 || static_cast<size_t>(folder) >= m_streams.size()) return nullptr;
        return m_streams[static_cast<size_t>(folder)];
    }

    std::mutex m_mutex;
    std::vector<DIR*> m_streams;
    std::vector<bool> m_fresh;  // not read yet: no rewind needed
    std::vector<int> m_free;
};

}  // namespace

FolderReader& systemFolders() {
    static PosixFolders folders;
    return folders;
}

}  // namespace nvx::platform
