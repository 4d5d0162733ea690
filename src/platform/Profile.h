// Profile (INI) files: sections of key=value lines.
//
// Sections and keys are matched without regard to case. A write replaces
// the value of its key in place and keeps every other line of the file as
// it was (comments, unknown keys, other sections); a new key goes at the
// end of its section, a new section at the end of the file. Files are
// written whole to a temporary file and renamed over the old one, so a
// crash or a full disk never leaves a truncated file behind.
//
// ProfileFiles offers the library's profile operations (ComGetProfString
// and friends) on a bare file name such as "CCOMM.INI"; where such a file
// lies is decided by the resolver given at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nvx::platform {

// The largest profile file read (nvx.ini, CCOMM.INI, modems.ini). Larger
// ones, and anything that is not a regular file, are refused whole: read as
// empty and never written, so they stay as they are.
inline constexpr uint64_t kProfileSizeLimit = uint64_t{1} << 20;  // 1 MiB

class IniFile {
public:
    // Load `path`; a missing file is an empty profile. A refused file (see
    // above) is an empty profile that refuses to be saved.
    static IniFile load(const std::string& path);
    // Why the file was refused ("is larger than 1 MiB"), or empty.
    const std::string& refusal() const { return m_refusal; }
    static IniFile parse(const std::string& text);

    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    std::vector<std::string> keys(const std::string& section) const;
    std::string text() const;  // CR LF line ends
    // Write atomically; false (and `error`) when the file could not be
    // written. An existing file keeps its permissions and a symbolic link
    // is written through to its target; a new file gets `newFileMode`.
    bool save(const std::string& path, std::string* error = nullptr,
              unsigned newFileMode = 0644) const;

private:
    std::vector<std::string> m_lines;
    std::string m_refusal;
};

// Leading decimal integer of a text ("12abc" -> 12, "abc" -> 0), clamped
// to 32 bits.
int32_t leadingInt(const std::string& text);

class ProfileFiles {
public:
    using Resolver = std::function<std::string(const std::string& fileName)>;
    explicit ProfileFiles(Resolver resolver) : m_resolve(std::move(resolver)) {}

    // The stored text or the default, cut to size-1 characters.
    std::string ComGetProfString(const std::string& section, const std::string& key,
                                 const std::string& def, int size, const std::string& file) const;
    int32_t ComGetProfInt(const std::string& section, const std::string& key, int32_t def,
                          const std::string& file) const;
    int32_t ComGetProfLong(const std::string& section, const std::string& key, int32_t def,
                           const std::string& file) const;
    // 1 for true, 0 for false; the default when absent or not a yes/no word.
    int ComGetProfBool(const std::string& section, const std::string& key, int def,
                       const std::string& file) const;

    // Each returns true when the file was written.
    bool ComWriteProfString(const std::string& section, const std::string& key,
                            const std::string& value, const std::string& file);
    bool ComWriteProfInt(const std::string& section, const std::string& key, int32_t value,
                         const std::string& file);
    bool ComWriteProfLong(const std::string& section, const std::string& key, int32_t value,
                          const std::string& file);
    bool ComWriteProfBool(const std::string& section, const std::string& key, bool value,
                          const std::string& file);

    std::string pathOf(const std::string& file) const { return m_resolve(file); }
    // Why `file` is not read (too large, not a regular file), or empty.
    std::string refusal(const std::string& file) const { return read(file).refusal(); }

    // Reads and writes of `file` while a Batch lives go to one copy of it,
    // read once; commit() writes it back once (a settings file with many
    // keys, or a huge one, is not read and rewritten for every key).
    // Without commit() the writes are dropped.
    class Batch {
    public:
        Batch(ProfileFiles& files, std::string file);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // True when nothing was written or the file was written whole;
        // `error` names the cause otherwise.
        bool commit(std::string* error = nullptr);

    private:
        ProfileFiles& m_files;
        std::string m_file;
    };

private:
    struct Held {
        IniFile ini;
        bool dirty = false;
    };
    // The held copy of `file`, or null outside a batch.
    const IniFile* held(const std::string& file) const;
    IniFile read(const std::string& file) const;

    Resolver m_resolve;
    std::map<std::string, Held> m_held;
};

}  // namespace nvx::platform
