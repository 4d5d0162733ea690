// The zip reader (libarchive), as a table of the functions this program
// uses. Where the system has shared libraries it is loaded the first time
// an archive is read: most runs never unpack one, and loading it at start,
// with the compression and XML libraries it brings, costs every start time
// and memory. Where it is linked into the program (Windows) the table
// points at it directly.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

namespace nvx::platform {

struct ArchiveLibrary {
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

// Loaded (or found) on the first call; the same table afterwards. `loaded`
// is false with `why` set when the library or one of its functions is
// missing.
const ArchiveLibrary& archiveLibrary();

}  // namespace nvx::platform
