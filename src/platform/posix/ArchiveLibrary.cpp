/*
 * Loads libarchive at run time and fills a table of function pointers, so the program can start on
 * a system that lacks the library. Callers must test loaded before they use a pointer; why holds
 * the reason when it is false.
 */
#include "platform/ArchiveLibrary.h"

#include <dlfcn.h>

#include <type_traits>

namespace nvx::platform {

const ArchiveLibrary& archiveLibrary() {
    // The search runs once, on the first call, and its outcome is kept, failure included. The
    // handle is not closed after success, because the pointers need the library to stay mapped.
    static const ArchiveLibrary library = [] {
        ArchiveLibrary z;
        void* handle = nullptr;
        // The first name that loads wins. RTLD_LOCAL keeps the library's symbols from serving
        // later lookups by other libraries.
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
            // The cast takes its type from the member, so nothing checks that the name belongs to
            // it; each pair below must match by hand.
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

}  // namespace nvx::platform
