#include "download/Unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <type_traits>

#include "platform/FileAccess.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::download {

namespace {

// The zip reader (libarchive) is loaded the first time an archive is
// read: most runs never unpack one, and loading it at start, with the
// compression and XML libraries it brings, costs every start time and
// memory.
struct ZipLibrary {
    bool loaded = false;
    std::string why;  // why it could not be loaded
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_read_support_format_zip) read_support_format_zip = nullptr;
    decltype(&::archive_read_open_filename) read_open_filename = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_data) read_data = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&::archive_entry_mtime) entry_mtime = nullptr;
    decltype(&::archive_entry_mtime_is_set) entry_mtime_is_set = nullptr;
    decltype(&::archive_entry_pathname) entry_pathname = nullptr;
    decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
    decltype(&::archive_entry_perm) entry_perm = nullptr;
    decltype(&::archive_entry_size) entry_size = nullptr;
    decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
};

const ZipLibrary& zip() {
    static const ZipLibrary library = [] {
        ZipLibrary z;
        void* handle = nullptr;
        for (const char* name : {"libarchive.so.13", "libarchive.so", "libarchive.13.dylib"})
            if ((handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
        if (!handle) {
            const char* error = ::dlerror();
            z.why = "the zip library (libarchive) could not be loaded" +
                    (error ? std::string(": ") + error : std::string());
            return z;
        }
        bool all = true;
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name));
            all = all && function != nullptr;
        };
        bind(z.read_new, "archive_read_new");
        bind(z.read_free, "archive_read_free");
        bind(z.read_support_format_zip, "archive_read_support_format_zip");
        bind(z.read_open_filename, "archive_read_open_filename");
        bind(z.read_next_header, "archive_read_next_header");
        bind(z.read_data, "archive_read_data");
        bind(z.error_string, "archive_error_string");
        bind(z.entry_filetype, "archive_entry_filetype");
        bind(z.entry_hardlink, "archive_entry_hardlink");
        bind(z.entry_mtime, "archive_entry_mtime");
        bind(z.entry_mtime_is_set, "archive_entry_mtime_is_set");
        bind(z.entry_pathname, "archive_entry_pathname");
        bind(z.entry_pathname_utf8, "archive_entry_pathname_utf8");
        bind(z.entry_perm, "archive_entry_perm");
        bind(z.entry_size, "archive_entry_size");
        bind(z.entry_size_is_set, "archive_entry_size_is_set");
        z.loaded = all;
        if (!all) z.why = "the zip library (libarchive) lacks a function this program uses";
        return z;
    }();
    return library;
}

struct ArchiveCloser {
    void operator()(archive* a) const { zip().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

ArchivePtr openZip(const std::string& path, std::string* error) {
    const ZipLibrary& z = zip();
    if (!z.loaded) {
        *error = z.why;
        return nullptr;
    }
    ArchivePtr a(z.read_new());
    z.read_support_format_zip(a.get());
    if (z.read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        *error = z.error_string(a.get()) ? z.error_string(a.get()) : "cannot be opened";
        return nullptr;
    }
    return a;
}

std::string entryName(archive_entry* e) {
    if (const char* n = zip().entry_pathname_utf8(e)) return n;
    if (const char* n = zip().entry_pathname(e)) return n;
    return {};
}

// True when `path` lies below `folder` once every existing part (links
// included) is resolved.
bool inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto b = base.begin(), t = target.begin();
    for (; b != base.end(); ++b, ++t)
        if (t == target.end() || *b != *t) return false;
    return t != target.end();
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// "3 MB" style sizes for the messages: whole units, rounded down.
std::string sizeText(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 30)) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Free space where the folder is (or will be made).
std::optional<uint64_t> freeSpace(const UnpackPlan& plan) {
    if (plan.limits.freeBytes) return plan.limits.freeBytes;
    fs::path p = plan.hostFolder;
    for (;;) {
        const platform::Folder f = platform::Folder::open(p.string(), nullptr);
        if (f.valid()) return f.freeBytes();
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
}

}  // namespace

size_t UnpackPlan::replacing() const {
    size_t n = 0;
    for (const UnpackFile& f : files) n += f.replaces ? 1 : 0;
    return n;
}

std::string relativeName(const std::string& archiveName) {
    std::string name = archiveName;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return {};
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return {};
    std::string out, part;
    auto flush = [&]() -> bool {
        if (part == "..") return false;
        if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + part;
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/') {
            if (!flush()) return {};
        } else {
            part.push_back(c);
        }
    }
    if (!flush()) return {};
    return out;
}

UnpackPlan planUnpack(const std::string& archiveHostPath, const std::string& folder,
                      const platform::PathMap& paths, const UnpackLimits& limits) {
    UnpackPlan plan;
    plan.limits = limits;
    ArchivePtr a = openZip(archiveHostPath, &plan.error);
    if (!a) return plan;
    plan.hostFolder = paths.toHost(folder);
    const fs::path hostFolder = plan.hostFolder;
    std::map<std::string, size_t> byHostPath;
    archive_entry* e = nullptr;
    int r;
    for (int index = 0; (r = zip().read_next_header(a.get(), &e)) == ARCHIVE_OK; ++index) {
        const std::string raw = entryName(e);
        const auto type = zip().entry_filetype(e);
        if (type == AE_IFDIR) continue;  // folders are made as the files need them
        const std::string rel = relativeName(raw);
        if (type != AE_IFREG || zip().entry_hardlink(e) || rel.empty()) {
            plan.refused.push_back(raw);
            continue;
        }
        // Names stay host names (UTF-8) on the way to the disk; only the
        // name shown in the question is in the program's code page.
        const std::string host = platform::PathMap::hostBelow(plan.hostFolder, rel);
        if (!inside(hostFolder, host) ||
            host.compare(0, plan.hostFolder.size() + 1, plan.hostFolder + "/") != 0) {
            plan.refused.push_back(raw);
            continue;
        }
        std::string windowsRel = platform::utf8ToCp1252(rel);
        for (char& c : windowsRel)
            if (c == '/') c = '\\';
        std::error_code ec;
        UnpackFile f{windowsRel,
                     host,
                     fs::exists(host, ec),
                     index,
                     host.substr(plan.hostFolder.size() + 1),
                     zip().entry_size_is_set(e) ? zip().entry_size(e) : -1};
        if (auto it = byHostPath.find(host); it != byHostPath.end()) {
            plan.files[it->second] = f;
        } else {
            byHostPath[host] = plan.files.size();
            plan.files.push_back(f);
        }
    }
    if (r != ARCHIVE_EOF) {
        plan.error = zip().error_string(a.get()) ? zip().error_string(a.get()) : "damaged archive";
        return plan;
    }
    plan.readable = true;
    for (const UnpackFile& f : plan.files) plan.declaredTotal += f.size > 0 ? f.size : 0;
    std::error_code ec;
    plan.archiveBytes = fs::file_size(archiveHostPath, ec);
    const uint64_t total = plan.declaredTotal;
    if (total > limits.maxTotal) {
        plan.tooLarge = "it unpacks to " + sizeText(total) + ", more than the limit of " +
                        sizeText(limits.maxTotal);
    } else if (total > limits.ratioFloor && total / limits.maxRatio > plan.archiveBytes) {
        plan.tooLarge = "it unpacks to " + sizeText(total) + " from " +
                        sizeText(plan.archiveBytes) + ", more than " +
                        std::to_string(limits.maxRatio) + " times its own size";
    } else if (const auto free = freeSpace(plan); free && total + limits.reserve > *free) {
        plan.tooLarge = "it unpacks to " + sizeText(total) + " and only " + sizeText(*free) +
                        " is free on the disk, of which " + sizeText(limits.reserve) +
                        " is to stay free";
    }
    return plan;
}

uint64_t UnpackPlan::allowedTotal() const {
    uint64_t allowed = limits.maxTotal;
    allowed = std::min(allowed, std::max(limits.ratioFloor, limits.maxRatio * archiveBytes));
    if (const auto free = freeSpace(*this))
        allowed = std::min(allowed, *free > limits.reserve ? *free - limits.reserve : 0);
    return std::max(allowed, declaredTotal);
}

UnpackResult unpack(const std::string& archiveHostPath, const UnpackPlan& plan) {
    UnpackResult result;
    if (!plan.tooLarge.empty()) {
        result.error = plan.tooLarge;
        return result;
    }
    std::map<int, const UnpackFile*> byEntry;
    for (const UnpackFile& f : plan.files) byEntry[f.entry] = &f;

    struct Staged {
        platform::Folder dir;
        std::string temp, name;
        const UnpackFile* file;
    };
    std::vector<Staged> staged;
    auto discard = [&] {
        for (const Staged& s : staged) s.dir.remove(s.temp);
    };
    auto fail = [&](const std::string& why) {
        result.error = why;
        discard();
        return result;
    };

    std::error_code ec;
    fs::create_directories(plan.hostFolder, ec);
    std::string why;
    const platform::Folder root = platform::Folder::open(plan.hostFolder, &why);
    if (!root.valid()) return fail(why);
    // Each folder below the root, opened once and never through a link.
    std::map<std::string, platform::Folder> folders;
    auto folderOf = [&](const std::string& relative, std::string* name) -> platform::Folder {
        const size_t cut = relative.rfind('/');
        *name = cut == std::string::npos ? relative : relative.substr(cut + 1);
        if (cut == std::string::npos) return root;
        platform::Folder at = root;
        std::string path;
        for (size_t from = 0; from < cut;) {
            const size_t slash = std::min(relative.find('/', from), cut);
            const std::string part = relative.substr(from, slash - from);
            path += (path.empty() ? "" : "/") + part;
            if (auto it = folders.find(path); it != folders.end()) {
                at = it->second;
            } else {
                at = at.sub(part, &why);
                if (!at.valid()) {
                    why = plan.hostFolder + "/" + path.substr(0, path.size() - part.size()) + why;
                    return at;
                }
                folders[path] = at;
            }
            from = slash + 1;
        }
        return at;
    };

    ArchivePtr a = openZip(archiveHostPath, &result.error);
    if (!a) return result;
    archive_entry* e = nullptr;
    int r;
    std::vector<char> buffer(64 * 1024);
    const uint64_t allowedTotal = plan.allowedTotal();
    uint64_t writtenTotal = 0;
    for (int index = 0; (r = zip().read_next_header(a.get(), &e)) == ARCHIVE_OK; ++index) {
        auto it = byEntry.find(index);
        if (it == byEntry.end()) continue;
        const UnpackFile& f = *it->second;
        std::string name;
        const platform::Folder dir = folderOf(f.relative, &name);
        if (!dir.valid()) return fail(why);
        std::string temp;
        const int fd = dir.createTemp("." + name + ".unpack-", &temp, &why);
        if (fd < 0) return fail(f.hostPath + ": " + why);
        staged.push_back({dir, temp, name, &f});
        bool ok = true;
        uint64_t written = 0;
        for (;;) {
            const la_ssize_t n = zip().read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                result.error = platform::cp1252ToUtf8(f.name) + ": " +
                               (zip().error_string(a.get()) ? zip().error_string(a.get()) : "");
                ok = false;
                break;
            }
            written += static_cast<uint64_t>(n);
            writtenTotal += static_cast<uint64_t>(n);
            if (f.size >= 0 && written > static_cast<uint64_t>(f.size)) {
                result.error = platform::cp1252ToUtf8(f.name) +
                               ": holds more than the archive says (" + sizeText(f.size) + ")";
                ok = false;
                break;
            }
            if (writtenTotal > allowedTotal) {
                result.error = "it unpacks to more than " + sizeText(allowedTotal);
                ok = false;
                break;
            }
            for (la_ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd, buffer.data() + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    result.error = errnoText(f.hostPath);
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok) break;
        }
        const mode_t mode = (zip().entry_perm(e) & 0111) ? 0755 : 0644;
        if (ok && ::fchmod(fd, mode) != 0) ok = false;
        if (ok && zip().entry_mtime_is_set(e)) {
            const timespec times[2] = {{zip().entry_mtime(e), 0}, {zip().entry_mtime(e), 0}};
            ::futimens(fd, times);
        }
        if (ok && ::fsync(fd) != 0) {
            result.error = errnoText(f.hostPath);
            ok = false;
        }
        if (::close(fd) != 0 && ok) {
            result.error = errnoText(f.hostPath);
            ok = false;
        }
        if (!ok) {
            discard();
            return result;
        }
    }
    if (r != ARCHIVE_EOF)
        return fail(zip().error_string(a.get()) ? zip().error_string(a.get()) : "damaged archive");
    if (staged.size() != plan.files.size()) return fail("the archive changed since it was read");
    // Everything is written: put each file in its place.
    for (size_t i = 0; i < staged.size(); ++i) {
        if (!staged[i].dir.rename(staged[i].temp, staged[i].name, &why)) {
            result.error = staged[i].file->hostPath + ": " + why;
            for (size_t j = i; j < staged.size(); ++j) staged[j].dir.remove(staged[j].temp);
            result.written = i;
            return result;
        }
    }
    result.ok = true;
    result.written = staged.size();
    return result;
}

}  // namespace nvx::download
