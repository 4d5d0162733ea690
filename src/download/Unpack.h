// Unpacking a downloaded package archive (zip) into a folder of the
// program, in two steps so the user can be asked in between: plan reads
// the archive's table of contents and decides where every file goes (and
// refuses names that would leave the folder, and links); unpack then
// writes the files. Every file is first written to a temporary beside its
// target and only when all are complete are they renamed into place, so a
// failure (a full disk, a damaged archive) leaves the folder as it was.
#pragma once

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
};

struct UnpackPlan {
    bool readable = false;
    std::string error;  // why the archive cannot be read (when not readable)
    std::vector<UnpackFile>
        files;  // in archive order; a name given twice is written once, last wins
    std::vector<std::string> refused;  // names (as in the archive) that leave the folder, or links
    size_t replacing() const;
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
                      const platform::PathMap& paths);

struct UnpackResult {
    bool ok = false;
    std::string error;  // the cause, naming the file (UTF-8 host text)
    size_t written = 0;
};

UnpackResult unpack(const std::string& archiveHostPath, const UnpackPlan& plan);

}  // namespace nvx::download
