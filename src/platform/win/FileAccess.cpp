/*
 * Reads, writes and replaces files through Win32 handles, taking UTF-8 paths and widening them for
 * each call. Folder holds a directory open and works on names inside it, while OutputFile owns one
 * writable handle and closes it when destroyed. A careful write goes to a temporary file first, is
 * flushed and closed, and only then takes the final name. Failures come back as a status or a
 * false or empty result, with the text in an error string. That text is fetched before further
 * system calls can change the last error.
 */
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// The cryptography header needs the definitions above.
#include <bcrypt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/win/Wide.h"

namespace nvx::platform {

using win::widen;

namespace {

// OutputFile stores its handle as an integer, in which -1 is INVALID_HANDLE_VALUE.
HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool isMissing(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

// FILETIME counts 100 ns ticks from 1601, and 11644473600 is the number of seconds from then to
// 1970. Unix time 0 thus becomes 116444736000000000 ticks, split into two 32-bit halves.
FILETIME fileTimeOf(int64_t unixSeconds) {
    const uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

}  // namespace

// Checks the type and size on the open handle, not on the path, so that the answers belong to the
// very file that is read. A file of exactly maxBytes is accepted.
FileRead readRegularFile(const std::string& path, uint64_t maxBytes) {
    FileRead r;
    // Backup semantics open a folder too, so that it can be named as one.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        r.status = isMissing(e) ? FileRead::Status::Missing : FileRead::Status::Failed;
        r.error = win::errorText(e);
        return r;
    }
    // Zeroed, so that the folder test below sees no attributes when the information could not be
    // fetched.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // Worked out before CloseHandle(), because GetFileType() needs the handle open.
        const bool folder =
            GetFileType(h) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(h);
        r.status = FileRead::Status::NotRegular;
        r.error = folder ? "is a folder, not a file" : "is not a regular file";
        return r;
    }
    // Closes the handle itself, so a caller must return its result straight away and not touch h
    // again.
    auto tooLarge = [&] {
        CloseHandle(h);
        r.bytes.clear();
        r.status = FileRead::Status::TooLarge;
        r.error = "is larger than " + byteSizeText(maxBytes);
        return r;
    };
    // The size comes in two halves: high 1 and low 5 mean 4294967296 + 5 = 4294967301 bytes.
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxBytes) return tooLarge();
    if (size > 0) r.bytes.reserve(static_cast<size_t>(size));
    char buffer[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            r.error = win::lastErrorText();
            r.bytes.clear();
            CloseHandle(h);
            return r;
        }
        // A successful read of zero bytes is the end of the file.
        if (n == 0) break;
        r.bytes.append(buffer, n);
        // Others may write to the file meanwhile, so the size seen at the start is no bound.
        // Checking after each piece keeps the excess held in memory to one buffer at most.
        if (r.bytes.size() > maxBytes) return tooLarge();
    }
    CloseHandle(h);
    r.status = FileRead::Status::Ok;
    return r;
}

// Finds out by really creating the file. CREATE_NEW refuses a name already in use, so an existing
// file is left untouched and the answer is false. The trial file vanishes when its handle is
// closed.
bool canCreateFile(const std::string& path, std::string* why) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (why) *why = win::lastErrorText();
        return false;
    }
    CloseHandle(h);
    return true;
}

// A folder is held open without sharing deletion, so that nobody can
// rename it or put something else in its place while it is held.
struct Folder::State {
    // Takes over the handle. State is built with make_shared, so the handle is closed once, when
    // the last owner lets go, and the hold on the folder ends there.
    State(HANDLE h, std::wstring p) : handle(h), path(std::move(p)) {}
    ~State() { CloseHandle(handle); }
    HANDLE handle;
    std::wstring path;
};

namespace {

// Backup semantics are what lets CreateFileW open a directory at all. With refuseLinks a link is
// opened as itself and not followed, so its reparse attribute shows up in the caller's check.
HANDLE openFolderHandle(const std::wstring& path, bool refuseLinks) {
    return CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
}

}  // namespace

// Follows links in the given path, unlike sub(). Trailing separators are cut off, but not below
// three characters: "C:\data\" becomes "C:\data", while "C:\" stays the root and does not turn
// into "C:", which means the drive's current folder.
Folder Folder::open(const std::string& hostPath, std::string* error) {
    std::wstring path = widen(hostPath);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    HANDLE h = openFolderHandle(path, false);
    BY_HANDLE_FILE_INFORMATION info{};
    if (h != INVALID_HANDLE_VALUE && (!GetFileInformationByHandle(h, &info) ||
                                      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        // A file opened by mistake leaves no useful last error, and CloseHandle() may change it,
        // so a fitting one is set for the shared failure branch below.
        SetLastError(ERROR_DIRECTORY);
        h = INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = hostPath + ": " + win::lastErrorText();
        return {};
    }
    return Folder(std::make_shared<State>(h, path));
}

// Makes the folder if need be, then opens it and checks what was really opened. The result holds
// its own handle and can be used as the parent of a further sub().
Folder Folder::sub(const std::string& name, std::string* error) const {
    // The name has to be a single step down: "..", "a/b" and "c:x" are turned away, since each
    // could lead out of this folder.
    if (!valid() || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\:") != std::string::npos) {
        if (error) *error = name + ": not a folder name";
        return {};
    }
    const std::wstring path = m_state->path + L"\\" + widen(name);
    // "Already exists" is also reported when a file or a link has the name; the attribute check on
    // the handle below sorts those out.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (error) *error = name + ": " + win::lastErrorText();
        return {};
    }
    HANDLE h = openFolderHandle(path, true);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = name + ": " + win::lastErrorText();
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // A link to a folder carries both the directory and the reparse attribute, so the first test
    // alone would let it pass.
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        if (error) *error = name + ": is not a folder (a link or a file)";
        return {};
    }
    return Folder(std::make_shared<State>(h, path));
}

// Tries random names until one is free. The name pointer must not be null, while error may be. The
// returned file has to be closed before rename() or remove() is used on it, because its handle
// does not share deletion.
OutputFile Folder::createTemp(const std::string& prefix, std::string* name,
                              std::string* error) const {
    if (!valid()) {
        if (error) *error = "no folder";
        return {};
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = prefix;
        // The array's size includes the terminator, so 37 - 1 = 36 letters are picked from, which
        // gives 36^8 or about 2.8 million million names per prefix.
        for (int i = 0; i < 8; ++i) candidate += kLetters[pick() % (sizeof kLetters - 1)];
        const std::wstring path = m_state->path + L"\\" + widen(candidate);
        // CREATE_NEW makes the test for a free name and the creation one step, so two programs
        // cannot both get the same file.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *name = candidate;
            return OutputFile(reinterpret_cast<intptr_t>(h));
        }
        // Only a taken name is worth another attempt; a full disk or missing rights would fail the
        // same way each time.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            if (error) *error = win::lastErrorText();
            return {};
        }
    }
    if (error) *error = "no free temporary name";
    return {};
}

// Replaces a file already called "to". Write-through makes the call wait until the move has
// reached the disk.
bool Folder::rename(const std::string& from, const std::string& to, std::string* error) const {
    if (valid() && MoveFileExW((m_state->path + L"\\" + widen(from)).c_str(),
                               (m_state->path + L"\\" + widen(to)).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error) *error = valid() ? win::lastErrorText() : "no folder";
    return false;
}

// Best effort: a failed deletion is not reported.
void Folder::remove(const std::string& name) const {
    if (valid()) DeleteFileW((m_state->path + L"\\" + widen(name)).c_str());
}

// True for a folder or a link as well as a file. A link counts even when its target is gone, as
// the attributes are those of the link itself.
bool Folder::exists(const std::string& name) const {
    return valid() && GetFileAttributesW((m_state->path + L"\\" + widen(name)).c_str()) !=
                          INVALID_FILE_ATTRIBUTES;
}

// The first figure of GetDiskFreeSpaceExW is what this user may still use, which a quota can make
// smaller than the free space of the disk. The trailing backslash is required for network shares.
std::optional<uint64_t> Folder::freeBytes() const {
    ULARGE_INTEGER available{};
    if (!valid() ||
        !GetDiskFreeSpaceExW((m_state->path + L"\\").c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

// A failure to close goes unnoticed here; call close() first where it matters.
OutputFile::~OutputFile() {
    if (valid()) CloseHandle(asHandle(m_handle));
}

// Closes the file held so far, then takes the other's handle and leaves -1 behind, so that the two
// objects do not close the same handle. The self-test keeps a file moved onto itself open.
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (valid()) CloseHandle(asHandle(m_handle));
        m_handle = other.m_handle;
        other.m_handle = -1;
    }
    return *this;
}

OutputFile OutputFile::open(const std::string& path, Mode mode, std::string* error, unsigned) {
    // With FILE_APPEND_DATA and no general write right, the system puts each write at the current
    // end of the file, even if another process has added to it. Read access is there for
    // lastByte().
    const DWORD access = GENERIC_READ | (mode == Mode::Append ? FILE_APPEND_DATA : GENERIC_WRITE);
    HANDLE h = CreateFileW(widen(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           mode == Mode::Truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = win::lastErrorText();
        return {};
    }
    // Device names such as NUL open without trouble, so the type is checked afterwards.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        if (error) *error = "is not a regular file";
        return {};
    }
    return OutputFile(reinterpret_cast<intptr_t>(h));
}

// Loops until all n bytes are written, since WriteFile takes a 32-bit count and may accept less
// than it was given. With full writes, 2.5 GiB go out as pieces of 1, 1 and 0.5 GiB. On failure,
// the bytes of earlier rounds stay in the file.
bool OutputFile::write(const char* data, size_t n, std::string* error) {
    size_t done = 0;
    while (done < n) {
        DWORD w = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
        // A success that wrote nothing counts as a failure, or the loop would never end.
        if (!WriteFile(asHandle(m_handle), data + done, piece, &w, nullptr) || w == 0) {
            if (error)
                *error = w == 0 && GetLastError() == 0 ? "nothing could be written"
                                                       : win::lastErrorText();
            return false;
        }
        done += w;
    }
    return true;
}

// Returns 0 to 255, or -1 for an empty file or a failed read. The unsigned type keeps a byte of
// 0xFF as 255, apart from -1.
int OutputFile::lastByte() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(asHandle(m_handle), &size) || size.QuadPart <= 0) return -1;
    // Carries the position to read from: for a file of one byte the offset is 0.
    OVERLAPPED at{};
    const uint64_t offset = static_cast<uint64_t>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    unsigned char last = 0;
    DWORD n = 0;
    if (!ReadFile(asHandle(m_handle), &last, 1, &n, &at) || n != 1) return -1;
    return last;
}

// Waits until other holders let go. The range starts at 0 and has the greatest length, so it also
// covers bytes added later. Closing the handle gives up the lock.
void OutputFile::lockExclusive() {
    OVERLAPPED whole{};
    LockFileEx(asHandle(m_handle), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
}

// Unix mode bits have no direct counterpart here, so the value is ignored.
void OutputFile::setPermissions(unsigned) {}

// Sets the access and write times alike; the null pointer leaves the creation time as it is.
void OutputFile::setModifiedTime(int64_t unixSeconds) {
    const FILETIME ft = fileTimeOf(unixSeconds);
    SetFileTime(asHandle(m_handle), nullptr, &ft, &ft);
}

bool OutputFile::sync(std::string* error) {
    if (FlushFileBuffers(asHandle(m_handle))) return true;
    if (error) *error = win::lastErrorText();
    return false;
}

bool OutputFile::close(std::string* error) {
    HANDLE h = asHandle(m_handle);
    // Forgotten before the close, so that the destructor does not close it a second time, whatever
    // the outcome.
    m_handle = -1;
    if (CloseHandle(h)) return true;
    if (error) *error = win::lastErrorText();
    return false;
}

// With replace, the new contents are written beside the target and swapped in when complete, so a
// failure on the way leaves the old file whole. Without it, the bytes go directly into the named
// file, with no flush to disk.
bool writeFileBytes(const std::string& path, const std::string& bytes, bool replace,
                    std::string* error, unsigned) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    // Being in the same folder keeps the final step a rename and not a copy across volumes. The
    // process id keeps two programs apart: process 42 writes "a.txt" by way of "a.txt.tmp42".
    const std::string written =
        replace ? path + ".tmp" + std::to_string(GetCurrentProcessId()) : path;
    std::string why;
    OutputFile f = OutputFile::open(
        written, replace ? OutputFile::Mode::Truncate : OutputFile::Mode::Overwrite, &why);
    if (!f.valid()) return fail(why);
    // The flush comes before the swap, so that the final name does not point to data that a power
    // cut could still lose.
    if (!f.write(bytes, &why) || (replace && !f.sync(&why))) {
        // Passes null so that the reason already in "why" is not overwritten.
        f.close(nullptr);
        if (replace) DeleteFileW(widen(written).c_str());
        return fail(why);
    }
    if (!f.close(&why)) {
        if (replace) DeleteFileW(widen(written).c_str());
        return fail(why);
    }
    if (!replace) return true;
    // A folder of that name stays where it is: the file is not written over
    // it (Wine's MoveFileExW would move the file into its place).
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(widen(written).c_str());
        return fail("a folder of that name is in the way");
    }
    // ReplaceFileW keeps the old file's attributes and access rights; a file
    // made afresh is simply moved into place.
    const std::wstring target = widen(path), temp = widen(written);
    // ReplaceFileW needs an existing target. If it fails, the plain move below gets its turn
    // before the whole write is given up.
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr))
        return true;
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Fetched before the deletion, which could change the last error.
    why = win::lastErrorText();
    DeleteFileW(temp.c_str());
    return fail(why);
}

// The path is widened because plain fopen would read it in the process's code page. Returns null
// on failure.
std::FILE* openStream(const std::string& path, const char* mode) {
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

// The open file changes owner twice: from the Windows handle to a C descriptor, then to the FILE.
// Each failure therefore closes just the current owner. The error pointer must not be null.
RegularStream openRegularStream(const std::string& path, std::string* error) {
    // Opening a pipe's name does not wait on Windows; the type is checked on
    // the open handle, so nothing can be swapped in between.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = win::lastErrorText();
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = disk ? "it is a folder" : "it is not a regular file";
        CloseHandle(h);
        return {};
    }
    // From here on the descriptor owns the handle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        *error = std::strerror(errno);
        CloseHandle(h);
        return {};
    }
    RegularStream r;
    r.file = _fdopen(fd, "rb");
    if (!r.file) {
        *error = std::strerror(errno);
        // Closes the handle as well, so no CloseHandle() may follow.
        _close(fd);
        return {};
    }
    // Size and time are those at opening and do not follow later changes.
    r.size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const uint64_t ticks = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime;
    // The reverse of fileTimeOf(): 116444736000000000 ticks give 0. Fractions of a second are
    // dropped.
    r.modified = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    return r;
}

// Two steps are needed: fflush hands the C buffer to the system, and _commit makes the system
// write it to disk.
bool syncStream(std::FILE* f) { return std::fflush(f) == 0 && _commit(_fileno(f)) == 0; }

// Flushed first, or buffered bytes could be written after the cut and lengthen the file again.
bool truncateStream(std::FILE* f, int64_t length) {
    return std::fflush(f) == 0 && _chsize_s(_fileno(f), length) == 0;
}

// The 64-bit call is needed because long has 32 bits on Windows, which ends at 2 GiB.
bool seekStream(std::FILE* f, int64_t offset) { return _fseeki64(f, offset, SEEK_SET) == 0; }

bool mayAccess(const std::string& path, bool write) {
    // 4 asks for reading, 6 for reading and writing. Windows looks at existence and the read-only
    // attribute here, not at access rights, so opening may still fail after a true.
    return _waccess(widen(path).c_str(), write ? 6 : 4) == 0;
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

bool systemRandomBytes(unsigned char* out, size_t n) {
    // The null provider goes together with the flag that selects the system's preferred generator;
    // 0 is the success status.
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
           0;
}

}  // namespace nvx::platform
