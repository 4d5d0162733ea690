// The disk side of saved protocols, shared by the backup and the restore:
// how a list reply of the cycler becomes names, how a program name becomes a
// file name, which names may be used in a path at all, and how a saved file
// is read back.
//
// Saved protocols live under one base folder: a subfolder per cycler folder
// (named exactly as the cycler reports it) holding one file per program
// (named by SafeFileName). Names come from the cycler, so every one of them
// is checked before it becomes part of a path: nothing the cycler says may
// lead outside the base folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nvx::protocols {

// A saved program is one reply line of the cycler (at most 64 KiB) and its
// line ends; a file above this is not one, and is never read whole.
inline constexpr uint64_t kSavedProgramLimit = 1024 * 1024;

// A list reply ("3,"MAIN","USER1","PCR2"" and its line ends, as collected)
// as a comma-separated list: the line end at its end is dropped (CR LF as
// collected, CR or LF alone) and every CR, LF and double quote is removed
// from the rest.
std::string CleanListReply(const std::string& reply);

// A cleaned list split into its count (field 0, read as a whole number;
// 0 when it is not one) and its names (fields 1 to count, as far as the
// list holds them). It is well formed when the count is a number and the
// list holds exactly that many names: a lost or garbled byte in the count
// or between the names shows as one that is not.
struct NameList {
    int count = 0;
    std::vector<std::string> names;
    bool wellFormed = false;
};
NameList SplitNameList(const std::string& cleaned);

// Whether a reply to "FOLDERS?" or "PROGRAMS?" is a list: its cleaned text
// is well formed (see above), or, with `blankMeansNone`, the reply is a
// line end alone.
bool IsListReply(const std::string& reply, bool blankMeansNone);

// Whether a reply to "PROGRAM?" is a definition: exactly one non-empty
// line of printable characters that is not an error reply ("E" and its
// number).
bool IsDefinitionReply(const std::string& reply);

// A program name as a file name: / : ? < > * . - | become $ % ^ ~ { # ! _ @.
std::string SafeFileName(const std::string& programName);

// Whether a folder name or a file name may be joined to the base folder:
// not empty, not starting with a dot (".", ".." and hidden folders such as
// ".ssh"), and free of the separators and characters
// that could reach outside it (backslash, colon, slash, NUL).
bool NameStaysInside(const std::string& name);

// Host path of base\folder\file (names in Windows-1252, path in UTF-8).
std::filesystem::path ProtocolPath(const std::filesystem::path& base, const std::string& folder,
                                   const std::string& file = {});

// `fileName`, or the first of "fileName(2)", "fileName(3)", ... that is not
// in `taken` (compared without regard to case, as on the cycler's home
// drive), so two programs never share a file.
std::string UniqueFileName(const std::string& fileName, const std::vector<std::string>& taken);

// The lines of a text file: a line ends with CR LF, CR or LF.
std::vector<std::string> SplitLines(const std::string& content);

}  // namespace nvx::protocols
