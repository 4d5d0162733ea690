// Folders read on Windows: a handle is an open folder (held so that it
// stays the folder it was) and its path; listings come from
// FindFirstFileW, whose entries carry their kinds.
#include "platform/Folders.h"

#include <windows.h>

#include <mutex>

#include "platform/win/Wide.h"

namespace nvx::platform {

namespace {

// One slot of the table. An invalid handle marks it as free.
struct OpenFolder {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
};

// The order matters: a link to a folder has both attributes and has to be reported as a link, so
// that a walk does not follow it unawares.
FolderReader::Kind kindOfAttributes(DWORD a) {
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return FolderReader::Kind::Link;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return FolderReader::Kind::Folder;
    if (a & FILE_ATTRIBUTE_DEVICE) return FolderReader::Kind::Other;
    return FolderReader::Kind::File;
}

// Hands out small integers that index m_open. open() and openAt() both end in adopt(), which fills
// a slot; the other calls look the slot up, and close() frees it for reuse. The mutex guards the
// table only and is not held during the slower file calls that open or list a folder.
class WindowsFolders final : public FolderReader {
public:
    // Returns -1 on failure. Trailing separators go, but "C:\" keeps its own, because "C:" alone
    // would mean the drive's current folder.
    int open(const std::string& hostPath) override {
        std::wstring path = win::widen(hostPath);
        while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
        return adopt(path);
    }
    int openAt(int folder, const std::string& name) override {
        std::wstring base;
        if (!pathOf(folder, base)) return -1;
        return adopt(base + L"\\" + win::widen(name));
    }
    // Adds to "out" without clearing it. A link is listed as a link; kindAt() tells what it leads
    // to.
    bool read(int folder, std::vector<Entry>& out) override {
        std::wstring base;
        if (!pathOf(folder, base)) return false;
        WIN32_FIND_DATAW d{};
        HANDLE find = FindFirstFileExW((base + L"\\*").c_str(), FindExInfoBasic, &d,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        // "Not found" means that nothing matched, as in the empty root of a drive, which has no
        // "." entry; that is an empty folder and not a failure.
        if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
        do {
            const wchar_t* n = d.cFileName;
            // Skips "." and ".." but keeps names such as ".git" or "..a". In a do-while loop,
            // continue goes on to the condition, so the next entry is still fetched.
            if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
            out.push_back({win::narrow(n), kindOfAttributes(d.dwFileAttributes)});
        } while (FindNextFileW(find, &d));
        FindClose(find);
        return true;
    }
    // The kind of what the name leads to, so Link is not among the answers. A link whose target is
    // gone cannot be opened and gives Other.
    Kind kindAt(int folder, const std::string& name) override {
        std::wstring base;
        if (!pathOf(folder, base)) return Kind::Other;
        // Opening follows a link to its target.
        HANDLE h = CreateFileW((base + L"\\" + win::widen(name)).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Kind::Other;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(h, &info) && GetFileType(h) == FILE_TYPE_DISK;
        CloseHandle(h);
        if (!ok) return Kind::Other;
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
    }
    // Volume serial and file index together name a folder whatever path led to it, which lets a
    // caller notice one it has met before. {0, 0} means that it could not be found out.
    Identity identity(int folder) override {
        HANDLE h = INVALID_HANDLE_VALUE;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (folder < 0 || static_cast<size_t>(folder) >= m_open.size()) return {0, 0};
            h = m_open[static_cast<size_t>(folder)].handle;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return {0, 0};
        return {info.dwVolumeSerialNumber,
                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    void close(int folder) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (folder < 0 || static_cast<size_t>(folder) >= m_open.size()) return;
        OpenFolder& f = m_open[static_cast<size_t>(folder)];
        // A second close of a free slot stops here; otherwise its number would enter m_free twice
        // and two folders could later share it.
        if (f.handle == INVALID_HANDLE_VALUE) return;
        CloseHandle(f.handle);
        f = {};
        m_free.push_back(folder);
    }

private:
    // Opens the path, makes sure that it is a folder, and stores it with its handle. The number
    // returned stays valid until close(); after that it may stand for another folder.
    int adopt(const std::wstring& path) {
        HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return -1;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            return -1;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_free.empty()) {
            // The slot freed last is used first: with 0, 1 and 2 open, closing 1 makes the next
            // folder 1 again.
            const int slot = m_free.back();
            m_free.pop_back();
            m_open[static_cast<size_t>(slot)] = {h, path};
            return slot;
        }
        m_open.push_back({h, path});
        return static_cast<int>(m_open.size() - 1);
    }
    // Copies the path out under the lock, since a reference into m_open could dangle once another
    // thread adds a folder.
    bool pathOf(int folder, std::wstring& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (folder < 0 || static_cast<size_t>(folder) >= m_open.size()) return false;
        const OpenFolder& f = m_open[static_cast<size_t>(folder)];
        if (f.handle == INVALID_HANDLE_VALUE) return false;
        path = f.path;
        return true;
    }

    std::mutex m_mutex;
    std::vector<OpenFolder> m_open;
    std::vector<int> m_free;
};

}  // namespace

// One table serves the whole process, made on the first call, so folder numbers can be passed
// between its users.
FolderReader& systemFolders() {
    static WindowsFolders folders;
    return folders;
}

}  // namespace nvx::platform
