// Writes small zip archives for tests, with any member names (names that
// leave the folder, links) so the unpacking can be tried on them.
#pragma once

#include <string>
#include <vector>

namespace nvx::test {

struct ZipMember {
    std::string name;
    std::string content;
    std::string linkTarget;  // when set, the member is a symbolic link to it
};

// Throws std::runtime_error when the archive cannot be written.
void writeZip(const std::string& path, const std::vector<ZipMember>& members);
// Every file under `folder`, by its path relative to it.
std::vector<ZipMember> membersOfFolder(const std::string& folder);

}  // namespace nvx::test
