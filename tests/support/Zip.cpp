/*
 * Writes zip archives through libarchive and gathers a folder's files as members, so a test can
 * pack a folder by passing the result of membersOfFolder() to writeZip().
 */
#include "support/Zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>

#include "support/TestSystem.h"

namespace nvx::test {

void writeZip(const std::string& path, const std::vector<ZipMember>& members) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        // Copied before the archive is freed, because the message belongs to it.
        const std::string why = archive_error_string(a);
        archive_write_free(a);
        throw std::runtime_error(path + ": " + why);
    }
    for (const ZipMember& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        if (m.linkTarget.empty()) {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            // The size goes into the entry before its header is written, as libarchive limits the
            // data to it.
            archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
        } else {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_perm(e, 0777);
            archive_entry_set_symlink(e, m.linkTarget.c_str());
        }
        archive_write_header(a, e);
        // A link has no data of its own; its target travels in the header.
        if (m.linkTarget.empty()) archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::vector<ZipMember> membersOfFolder(const std::string& folder) {
    std::vector<ZipMember> out;
    // Directories are passed over, so an empty one leaves no member, and the order is whatever the
    // file system gives.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out.push_back({std::filesystem::relative(e.path(), folder).string(),
                           readFile(e.path().string()), ""});
    return out;
}

}  // namespace nvx::test
