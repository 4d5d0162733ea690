// Unpacking a downloaded package archive (zip) into a folder of the
// program, in two steps so the user can be asked in between: plan reads
// the archive's table of contents and decides where every file goes (and
// refuses names that would leave the folder, and links); unpack then
// writes the files. Every file is first written to a temporary beside its
// target and only when all are complete are they renamed into place, so a
// failure (a full disk, a damaged archive) leaves the folder as it was.
//
// The writing goes through folder handles opened one level at a time from
// the download folder, never through a link: a folder replaced by a link
// while the user was being asked stops the unpacking instead of sending
// files elsewhere. An archive that would unpack to more than the limits
// allow (in total, for the free space, or for its own size) is refused
// before anything is written, and an entry that turns out larger than it
// said stops the unpacking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace nvx::download {

struct UnpackFile {
    std::string
        name;  // relative name, Windows form ("nvupgrade\nv-helion\Axrjump.0"), Windows-1252
    std::string hostPath;   // where it is written
    bool replaces = false;  // a file is already there
    int entry = 0;          // position in the archive
    std::string relative;   // hostPath below the folder ('/' separated, UTF-8)
    int64_t size = -1;      // uncompressed size the archive declares; -1 when it does not
};

// How much an archive may unpack to. The uncompressed total is refused
// when it passes `maxTotal`, when it leaves less than `reserve` of the
// free space, or when it is more than `maxRatio` times the archive's own
// size and above `ratioFloor`.
struct UnpackLimits {
    uint64_t maxTotal = uint64_t{2} << 30;     // 2 GiB
    uint64_t reserve = uint64_t{256} << 20;    // 256 MiB left free
    uint64_t maxRatio = 100;                   // uncompressed : compressed
    uint64_t ratioFloor = uint64_t{64} << 20;  // totals up to 64 MiB pass the ratio
    // Free space of the folder's file system; asked of the system when unset.
    std::optional<uint64_t> freeBytes;
};

struct UnpackPlan {
    bool readable = false;
    std::string error;  // why the archive cannot be read (when not readable)
    std::vector<UnpackFile>
        files;  // in archive order; a name given twice is written once, last wins
    std::vector<std::string> refused;  // names (as in the archive) that leave the folder, or links
    std::string hostFolder;            // the folder, host path
    uint64_t declaredTotal = 0;        // what the files declare, uncompressed
    uint64_t archiveBytes = 0;         // the archive's own size
    // Why the archive is too large to unpack here, or empty (UTF-8).
    std::string tooLarge;
    UnpackLimits limits;
    size_t replacing() const;
    // What the writing may reach in all: the limits as they apply to this
    // archive (for entries that declare no size).
    uint64_t allowedTotal() const;
};

// A name inside the archive as a relative path below the folder ('/'
// separated, "." parts dropped), or empty when it leaves the folder: an
// absolute path, a drive letter, or a ".." part. Backslashes count as
// separators.
std::string relativeName(const std::string& archiveName);

// `folder` is a Windows path of the program ("C:\Program Files\...\dload");
// names are matched to existing files without regard to case, as the
// program reads them.
UnpackPlan planUnpack(const std::string& archiveHostPath, const std::string& folder,
                      const platform::PathMap& paths, const UnpackLimits& limits = {});

struct UnpackResult {
    bool ok = false;
    std::string error;  // the cause, naming the file (UTF-8 host text)
    size_t written = 0;
};

UnpackResult unpack(const std::string& archiveHostPath, const UnpackPlan& plan);

}  // namespace nvx::download
