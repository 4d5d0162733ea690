#include "platform/Profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/FileAccess.h"
#include "platform/HostPath.h"

namespace nvx::platform {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// "[name]" -> "name"; empty optional for other lines.
std::optional<std::string> sectionName(const std::string& line) {
    const std::string t = trim(line);
    if (t.size() >= 2 && t.front() == '[') {
        const size_t close = t.find(']');
        if (close != std::string::npos) return trim(t.substr(1, close - 1));
    }
    return std::nullopt;
}

// key of a "key=value" line, or empty optional.
std::optional<std::string> keyOf(const std::string& line) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return std::nullopt;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return trim(line.substr(0, eq));
}

}  // namespace

IniFile IniFile::parse(const std::string& text) {
    IniFile f;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            f.m_lines.push_back(line);
            line.clear();
        } else if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            f.m_lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) f.m_lines.push_back(line);
    return f;
}

IniFile IniFile::load(const std::string& path) {
    const FileRead r = readRegularFile(path, kProfileSizeLimit);
    if (r.ok()) return parse(r.bytes);
    IniFile f;
    if (r.status == FileRead::Status::NotRegular || r.status == FileRead::Status::TooLarge)
        f.m_refusal = r.error;
    return f;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
    const std::string wantSection = lower(section), wantKey = lower(key);
    bool inSection = false;
    for (const std::string& line : m_lines) {
        if (auto s = sectionName(line)) {
            inSection = lower(*s) == wantSection;
            continue;
        }
        if (!inSection) continue;
        // Blanks around a value are not part of it ("Port = COM3" is COM3),
        // as the profile functions of the system the file comes from read it.
        if (auto k = keyOf(line); k && lower(*k) == wantKey)
            return trim(line.substr(line.find('=') + 1));
    }
    return std::nullopt;
}

std::vector<std::string> IniFile::keys(const std::string& section) const {
    std::vector<std::string> out;
    const std::string wantSection = lower(section);
    bool inSection = false;
    for (const std::string& line : m_lines) {
        if (auto s = sectionName(line)) {
            inSection = lower(*s) == wantSection;
            continue;
        }
        if (inSection)
            if (auto k = keyOf(line)) out.push_back(*k);
    }
    return out;
}

void IniFile::set(const std::string& section, const std::string& key, const std::string& value) {
    const std::string wantSection = lower(section), wantKey = lower(key);
    bool inSection = false;
    std::optional<size_t> lastOfSection;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (auto s = sectionName(m_lines[i])) {
            inSection = lower(*s) == wantSection;
            if (inSection) lastOfSection = i;
            continue;
        }
        if (!inSection) continue;
        if (!trim(m_lines[i]).empty()) lastOfSection = i;
        if (auto k = keyOf(m_lines[i]); k && lower(*k) == wantKey) {
            m_lines[i] = *k + "=" + value;
            return;
        }
    }
    if (lastOfSection) {
        m_lines.insert(m_lines.begin() + static_cast<long>(*lastOfSection) + 1, key + "=" + value);
        return;
    }
    if (!m_lines.empty() && !trim(m_lines.back()).empty()) m_lines.push_back("");
    m_lines.push_back("[" + section + "]");
    m_lines.push_back(key + "=" + value);
}

std::string IniFile::text() const {
    std::string out;
    for (const std::string& l : m_lines) out += l + "\r\n";
    return out;
}

bool IniFile::save(const std::string& givenPath, std::string* error, unsigned newFileMode) const {
    namespace fs = std::filesystem;
    if (!m_refusal.empty()) {
        if (error) *error = givenPath + " " + m_refusal + "; it is left as it is";
        return false;
    }
    std::error_code ec;
    // A symbolic link is written through: its target is replaced, the link
    // stays a link.
    fs::path target = fsPath(givenPath);
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    const std::string path = utf8Path(target);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // The new file keeps the old one's permissions (a private file stays
    // private); a file made afresh gets `newFileMode`.
    return writeFileBytes(path, text(), true, error, newFileMode);
}

int32_t leadingInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    long long v = 0;
    bool any = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        any = true;
        v = v * 10 + (text[i++] - '0');
        if (v > static_cast<long long>(INT32_MAX) + 1) v = static_cast<long long>(INT32_MAX) + 1;
    }
    if (!any) return 0;
    if (neg) v = -v;
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

ProfileFiles::Batch::Batch(ProfileFiles& files, std::string file)
    : m_files(files), m_file(std::move(file)) {
    m_files.m_held[m_file] = Held{IniFile::load(m_files.m_resolve(m_file)), false};
}

ProfileFiles::Batch::~Batch() { m_files.m_held.erase(m_file); }

bool ProfileFiles::Batch::commit(std::string* error) {
    auto it = m_files.m_held.find(m_file);
    if (it == m_files.m_held.end() || !it->second.dirty) return true;
    if (!it->second.ini.save(m_files.m_resolve(m_file), error)) return false;
    it->second.dirty = false;
    return true;
}

const IniFile* ProfileFiles::held(const std::string& file) const {
    auto it = m_held.find(file);
    return it == m_held.end() ? nullptr : &it->second.ini;
}

IniFile ProfileFiles::read(const std::string& file) const {
    if (const IniFile* h = held(file)) return *h;
    return IniFile::load(m_resolve(file));
}

std::string ProfileFiles::ComGetProfString(const std::string& section, const std::string& key,
                                           const std::string& def, int size,
                                           const std::string& file) const {
    const IniFile* h = held(file);
    std::string v = (h ? h->get(section, key) : read(file).get(section, key)).value_or(def);
    if (size <= 0) return {};
    if (v.size() > static_cast<size_t>(size - 1)) v.resize(static_cast<size_t>(size - 1));
    return v;
}

int32_t ProfileFiles::ComGetProfInt(const std::string& section, const std::string& key, int32_t def,
                                    const std::string& file) const {
    const IniFile* h = held(file);
    auto v = h ? h->get(section, key) : read(file).get(section, key);
    return v ? leadingInt(*v) : def;
}

int32_t ProfileFiles::ComGetProfLong(const std::string& section, const std::string& key,
                                     int32_t def, const std::string& file) const {
    return ComGetProfInt(section, key, def, file);
}

int ProfileFiles::ComGetProfBool(const std::string& section, const std::string& key, int def,
                                 const std::string& file) const {
    const IniFile* h = held(file);
    auto v = h ? h->get(section, key) : read(file).get(section, key);
    if (!v) return def ? 1 : 0;
    const std::string w = lower(trim(*v));
    if (w == "1" || w == "true" || w == "yes" || w == "on") return 1;
    if (w == "0" || w == "false" || w == "no" || w == "off") return 0;
    return def ? 1 : 0;
}

bool ProfileFiles::ComWriteProfString(const std::string& section, const std::string& key,
                                      const std::string& value, const std::string& file) {
    if (auto it = m_held.find(file); it != m_held.end()) {
        it->second.ini.set(section, key, value);
        it->second.dirty = true;
        return true;  // written at the batch's commit
    }
    const std::string path = m_resolve(file);
    IniFile f = IniFile::load(path);
    if (!f.refusal().empty()) return false;
    f.set(section, key, value);
    return f.save(path);
}

bool ProfileFiles::ComWriteProfInt(const std::string& section, const std::string& key,
                                   int32_t value, const std::string& file) {
    return ComWriteProfString(section, key, std::to_string(value), file);
}

bool ProfileFiles::ComWriteProfLong(const std::string& section, const std::string& key,
                                    int32_t value, const std::string& file) {
    return ComWriteProfString(section, key, std::to_string(value), file);
}

bool ProfileFiles::ComWriteProfBool(const std::string& section, const std::string& key, bool value,
                                    const std::string& file) {
    return ComWriteProfString(section, key, value ? "TRUE" : "FALSE", file);
}

}  // namespace nvx::platform
