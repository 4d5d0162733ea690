#include "download/Unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::download {

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

ArchivePtr openZip(const std::string& path, std::string* error) {
    ArchivePtr a(archive_read_new());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        *error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot be opened";
        return nullptr;
    }
    return a;
}

std::string entryName(archive_entry* e) {
    if (const char* n = archive_entry_pathname_utf8(e)) return n;
    if (const char* n = archive_entry_pathname(e)) return n;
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
                      const platform::PathMap& paths) {
    UnpackPlan plan;
    ArchivePtr a = openZip(archiveHostPath, &plan.error);
    if (!a) return plan;
    const fs::path hostFolder = paths.toHost(folder);
    std::map<std::string, size_t> byHostPath;
    archive_entry* e = nullptr;
    int r;
    for (int index = 0; (r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK; ++index) {
        const std::string raw = entryName(e);
        const auto type = archive_entry_filetype(e);
        if (type == AE_IFDIR) continue;  // folders are made as the files need them
        const std::string rel = relativeName(raw);
        if (type != AE_IFREG || archive_entry_hardlink(e) || rel.empty()) {
            plan.refused.push_back(raw);
            continue;
        }
        std::string windowsRel = platform::utf8ToCp1252(rel);
        for (char& c : windowsRel)
            if (c == '/') c = '\\';
        const std::string host = paths.toHost(folder + "\\" + windowsRel);
        if (!inside(hostFolder, host)) {
            plan.refused.push_back(raw);
            continue;
        }
        std::error_code ec;
        UnpackFile f{windowsRel, host, fs::exists(host, ec), index};
        if (auto it = byHostPath.find(host); it != byHostPath.end()) {
            plan.files[it->second] = f;
        } else {
            byHostPath[host] = plan.files.size();
            plan.files.push_back(f);
        }
    }
    if (r != ARCHIVE_EOF) {
        plan.error =
            archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged archive";
        return plan;
    }
    plan.readable = true;
    return plan;
}

UnpackResult unpack(const std::string& archiveHostPath, const UnpackPlan& plan) {
    UnpackResult result;
    std::map<int, const UnpackFile*> byEntry;
    for (const UnpackFile& f : plan.files) byEntry[f.entry] = &f;

    struct Staged {
        std::string temp;
        const UnpackFile* file;
    };
    std::vector<Staged> staged;
    auto discard = [&] {
        for (const Staged& s : staged) ::unlink(s.temp.c_str());
    };

    ArchivePtr a = openZip(archiveHostPath, &result.error);
    if (!a) return result;
    archive_entry* e = nullptr;
    int r;
    std::vector<char> buffer(64 * 1024);
    for (int index = 0; (r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK; ++index) {
        auto it = byEntry.find(index);
        if (it == byEntry.end()) continue;
        const UnpackFile& f = *it->second;
        const fs::path target(f.hostPath);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            result.error = target.parent_path().string() + ": " + ec.message();
            discard();
            return result;
        }
        std::string temp =
            (target.parent_path() / ("." + target.filename().string() + ".unpack-XXXXXX")).string();
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            result.error = errnoText(target.string());
            discard();
            return result;
        }
        staged.push_back({temp, &f});
        bool ok = true;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                result.error = f.name + ": " +
                               (archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
                result.error = platform::cp1252ToUtf8(result.error);
                ok = false;
                break;
            }
            for (la_ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd, buffer.data() + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    result.error = errnoText(target.string());
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok) break;
        }
        const mode_t mode = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
        if (ok && ::fchmod(fd, mode) != 0) ok = false;
        if (ok && archive_entry_mtime_is_set(e)) {
            const timespec times[2] = {{archive_entry_mtime(e), 0}, {archive_entry_mtime(e), 0}};
            ::futimens(fd, times);
        }
        if (ok && ::fsync(fd) != 0) {
            result.error = errnoText(target.string());
            ok = false;
        }
        if (::close(fd) != 0 && ok) {
            result.error = errnoText(target.string());
            ok = false;
        }
        if (!ok) {
            discard();
            return result;
        }
    }
    if (r != ARCHIVE_EOF) {
        result.error =
            archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged archive";
        discard();
        return result;
    }
    if (staged.size() != plan.files.size()) {
        result.error = "the archive changed since it was read";
        discard();
        return result;
    }
    // Everything is written: put each file in its place.
    for (size_t i = 0; i < staged.size(); ++i) {
        if (::rename(staged[i].temp.c_str(), staged[i].file->hostPath.c_str()) != 0) {
            result.error = errnoText(staged[i].file->hostPath);
            for (size_t j = i; j < staged.size(); ++j) ::unlink(staged[j].temp.c_str());
            result.written = i;
            return result;
        }
    }
    result.ok = true;
    result.written = staged.size();
    return result;
}

}  // namespace nvx::download
