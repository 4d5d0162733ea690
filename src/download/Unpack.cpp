/*
 * Unpacks a zip archive into a folder in two passes over it. planUnpack reads only the entry
 * headers and writes nothing: it turns each entry name into a host path below the folder, notes
 * what would be replaced and weighs the total size against the limits. unpack takes that plan,
 * opens the archive again and finds the planned files by their entry number, so both passes must
 * count entries alike. It writes to temporary files beside the targets and starts renaming only
 * when the whole archive has been read.
 */
#include "download/Unpack.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/ArchiveLibrary.h"
#include "platform/FileAccess.h"
#include "platform/HostPath.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::download {

namespace {

const platform::ArchiveLibrary& zip() { return platform::archiveLibrary(); }

// Lets a unique_ptr own the libarchive reader, so every early return frees it. A null pointer
// never gets here, so read_free is not called when the library did not load.
struct ArchiveCloser {
    void operator()(archive* a) const { zip().read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Returns null with *error filled when the library is not loaded or the file does not open; a
// reader that was already created is freed on the way out.
ArchivePtr openZip(const std::string& path, std::string* error) {
    const platform::ArchiveLibrary& z = zip();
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

// Prefers the UTF-8 name and falls back to the name as stored. With neither the result is empty,
// which planUnpack refuses.
std::string entryName(archive_entry* e) {
    if (const char* n = zip().entry_pathname_utf8(e)) return n;
    if (const char* n = zip().entry_pathname(e)) return n;
    return {};
}

// True when `candidate` lies below `root` once every existing part (links
// included) is resolved.
bool inside(const fs::path& root, const fs::path& candidate) {
    // Compares part by part rather than as text, so /a/bc does not count as below /a/b. The root
    // itself gives false, and so does a path that cannot be resolved.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    auto b = base.begin(), t = target.begin();
    for (; b != base.end(); ++b, ++t)
        if (t == target.end() || *b != *t) return false;
    return t != target.end();
}

// "3 MB" style sizes for the messages: whole units, rounded down.
std::string sizeText(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 30)) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Free space where the folder is (or will be made).
std::optional<uint64_t> freeSpace(const UnpackPlan& plan) {
    // A figure set in the limits takes the place of the disk's own. Otherwise the path is climbed
    // until a folder opens, since the target may not exist yet; with no result the callers skip
    // the space check.
    if (plan.limits.freeBytes) return plan.limits.freeBytes;
    fs::path p = platform::fsPath(plan.hostFolder);
    for (;;) {
        const platform::Folder f = platform::Folder::open(platform::utf8Path(p), nullptr);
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

// Turns an archive name into a clean relative path with forward slashes, or returns empty to
// refuse it. For example, "a\.\b//c.txt" becomes "a/b/c.txt", while "/a", "C:\a" and "a/../b" are
// all refused.
std::string relativeName(const std::string& archiveName) {
    std::string name = archiveName;
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return {};
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return {};
    std::string out, part;
    // Ends one path part: empty and "." parts are dropped, and ".." fails the whole name even
    // where it would stay inside the folder.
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
    const fs::path hostFolder = platform::fsPath(plan.hostFolder);
    std::map<std::string, size_t> byHostPath;
    archive_entry* e = nullptr;
    int r;
    // The index also counts folders and refused entries, because unpack counts every header in the
    // same way.
    for (int index = 0; (r = zip().read_next_header(a.get(), &e)) == ARCHIVE_OK; ++index) {
        const std::string raw = entryName(e);
        const auto type = zip().entry_filetype(e);
        if (type == AE_IFDIR) continue;  // folders are made as the files need them
        const std::string rel = relativeName(raw);
        // Only plain files are taken. Links, devices and unusable names go on the refused list and
        // the rest of the archive is still planned.
        if (type != AE_IFREG || zip().entry_hardlink(e) || rel.empty()) {
            plan.refused.push_back(raw);
            continue;
        }
        // Names stay host names (UTF-8) on the way to the disk; only the
        // name shown in the question is in the program's code page.
        const std::string host = platform::PathMap::hostBelow(plan.hostFolder, rel);
        // The first test resolves links already on the disk. The second makes sure the path starts
        // with the folder as text, which the substr below relies on to cut out the relative part.
        if (!inside(hostFolder, platform::fsPath(host)) ||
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
                     fs::exists(platform::fsPath(host), ec),
                     index,
                     host.substr(plan.hostFolder.size() + 1),
                     zip().entry_size_is_set(e) ? zip().entry_size(e) : -1};
        // When two entries lead to the same path the later one wins. It takes over the earlier
        // one's slot, so the path is listed once and unpack skips the earlier entry.
        if (auto it = byHostPath.find(host); it != byHostPath.end()) {
            plan.files[it->second] = f;
        } else {
            byHostPath[host] = plan.files.size();
            plan.files.push_back(f);
        }
    }
    // Anything but a clean end of archive leaves readable false, though files may already hold the
    // entries met so far.
    if (r != ARCHIVE_EOF) {
        plan.error = zip().error_string(a.get()) ? zip().error_string(a.get()) : "damaged archive";
        return plan;
    }
    plan.readable = true;
    // Entries without a stated size are held as -1 and add nothing here; the running count in
    // unpack covers them.
    for (const UnpackFile& f : plan.files) plan.declaredTotal += f.size > 0 ? f.size : 0;
    std::error_code ec;
    plan.archiveBytes = fs::file_size(platform::fsPath(archiveHostPath), ec);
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

// The cap on bytes really written, for entries whose size was not stated. It is the smallest of
// the total limit, the ratio limit (at least ratioFloor) and the free space less the reserve, but
// never below the declared total. The comparison before the subtraction keeps the unsigned value
// from wrapping when less than the reserve is free.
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
    // The pointers refer into plan.files, which stays unchanged for the whole call.
    std::map<int, const UnpackFile*> byEntry;
    for (const UnpackFile& f : plan.files) byEntry[f.entry] = &f;

    // A file written but not yet in place. It keeps the opened folder, so the later rename or
    // removal works in that same folder.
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
    // The error code is not looked at, because opening the folder just below reports a failure.
    fs::create_directories(platform::fsPath(plan.hostFolder), ec);
    std::string why;
    const platform::Folder root = platform::Folder::open(plan.hostFolder, &why);
    if (!root.valid()) return fail(why);
    // Each folder below the root, opened once and never through a link.
    std::map<std::string, platform::Folder> folders;
    // Opens the folders of a relative path one part at a time and hands back the last, with the
    // file name in *name. For "a/b/c.txt" it opens "a", then "b" from there, caches both under "a"
    // and "a/b", and gives "c.txt". An invalid folder means failure, with the reason in why.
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
    // Worked out once before the first write, since the temporary files themselves use up the free
    // space it is based on.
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
        platform::OutputFile out = dir.createTemp("." + name + ".unpack-", &temp, &why);
        if (!out.valid()) return fail(f.hostPath + ": " + why);
        // Listed before any data is written, so that discard also removes a file that fails
        // halfway.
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
            // Both size checks come before the write, so the block that goes over a limit never
            // reaches the disk.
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
            if (!out.write(buffer.data(), static_cast<size_t>(n), &why)) {
                result.error = f.hostPath + ": " + why;
                ok = false;
                break;
            }
        }
        // Only the execute bits of the stored mode count: 0744 becomes 0755 and 0666 becomes 0644.
        if (ok) out.setPermissions((zip().entry_perm(e) & 0111) ? 0755 : 0644);
        if (ok && zip().entry_mtime_is_set(e)) out.setModifiedTime(zip().entry_mtime(e));
        if (ok && !out.sync(&why)) {
            result.error = f.hostPath + ": " + why;
            ok = false;
        }
        // The file is closed even after a failure, but a close error is reported only if nothing
        // went wrong earlier, so the first reason is kept.
        if (!out.close(&why) && ok) {
            result.error = f.hostPath + ": " + why;
            ok = false;
        }
        if (!ok) {
            // Uses discard rather than fail, which would overwrite the reason already set in
            // result.error.
            discard();
            return result;
        }
    }
    if (r != ARCHIVE_EOF)
        return fail(zip().error_string(a.get()) ? zip().error_string(a.get()) : "damaged archive");
    // Fewer staged files than planned means that some planned entry number did not turn up in this
    // second pass.
    if (staged.size() != plan.files.size()) return fail("the archive changed since it was read");
    // Everything is written: put each file in its place.
    for (size_t i = 0; i < staged.size(); ++i) {
        // A failed rename does not undo the earlier ones. If the third of five fails, two files
        // stay in place, written is 2 and the three remaining temporary files are removed.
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
