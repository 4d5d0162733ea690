/*
 * Fills one table of function pointers with the addresses of the linked libarchive functions, so
 * that callers reach the library through the table and not by direct calls.
 */
#include "platform/ArchiveLibrary.h"

namespace nvx::platform {

// Linked into the program (a static libarchive): nothing to load.
const ArchiveLibrary& archiveLibrary() {
    // The lambda runs once, on the first call; C++ makes this initialisation thread-safe, and
    // later calls get the same const table.
    static const ArchiveLibrary library = [] {
        ArchiveLibrary z;
        z.read_new = &::archive_read_new;
        z.read_free = &::archive_read_free;
        z.read_support_format_zip = &::archive_read_support_format_zip;
        z.read_open_filename = &::archive_read_open_filename;
        z.read_next_header = &::archive_read_next_header;
        z.read_data = &::archive_read_data;
        z.error_string = &::archive_error_string;
        z.entry_filetype = &::archive_entry_filetype;
        z.entry_hardlink = &::archive_entry_hardlink;
        z.entry_mtime = &::archive_entry_mtime;
        z.entry_mtime_is_set = &::archive_entry_mtime_is_set;
        z.entry_pathname = &::archive_entry_pathname;
        z.entry_pathname_utf8 = &::archive_entry_pathname_utf8;
        z.entry_perm = &::archive_entry_perm;
        z.entry_size = &::archive_entry_size;
        z.entry_size_is_set = &::archive_entry_size_is_set;
        // Set last, once the pointers above are in place.
        z.loaded = true;
        return z;
    }();
    return library;
}

}  // namespace nvx::platform
