#include "platform/Paths.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::platform {

namespace {

// Host paths are UTF-8 here; a path object is made from them and read back
// as UTF-8 (on Windows a plain string would go through the ANSI code page).
fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

PathMap::PathMap() = default;

void PathMap::setDriveRoot(char drive, const std::string& hostRoot) {
    m_roots[static_cast<char>(std::toupper(static_cast<unsigned char>(drive)))] = hostRoot;
}

std::string PathMap::driveRoot(char drive) const {
    const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    auto it = m_roots.find(d);
    return it != m_roots.end() ? it->second : defaultDriveRoot(d);
}

std::vector<char> PathMap::drives() const {
    std::vector<char> out;
    for (char d = 'A'; d <= 'Z'; ++d) {
        std::error_code ec;
        if (fs::is_directory(pathOf(driveRoot(d)), ec)) out.push_back(d);
    }
    return out;
}

std::string PathMap::toHost(const std::string& windowsPath) const {
    return mapToHost(windowsPath, true);
}

std::string PathMap::toHostKeepingNames(const std::string& windowsPath) const {
    return mapToHost(windowsPath, false);
}

std::string PathMap::toWindows(const std::string& hostPath) const {
    return mapToWindows(hostPath, true);
}

std::string PathMap::toWindowsKeepingNames(const std::string& hostPath) const {
    return mapToWindows(hostPath, false);
}

std::string PathMap::mapToHost(const std::string& windowsPath, bool fromCp1252) const {
    std::string p = windowsPath;
    std::string base;
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        base = driveRoot(p[0]);
        p = p.substr(2);
    } else if (!p.empty() && (p[0] == '\\' || p[0] == '/')) {
        base = driveRoot('C');
    } else {
        std::error_code ec;
        base = utf8Of(fs::current_path(ec));
    }
    // Split on either separator; empty parts (doubled separators) vanish.
    std::vector<std::string> parts;
    std::string cur;
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);

    if (fromCp1252)
        for (std::string& part : parts) part = cp1252ToUtf8(part);
    return below(base, parts);
}

std::string PathMap::hostBelow(const std::string& hostBase, const std::string& relative) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : relative) {
        if (c == '/' || c == fs::path::preferred_separator) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return below(hostBase, parts);
}

std::string PathMap::below(const std::string& base, const std::vector<std::string>& parts) {
    fs::path out = pathOf(base);
    bool exists = true;
    for (const std::string& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            out = out.parent_path();
            continue;
        }
        std::error_code ec;
        if (exists && !fs::exists(out / pathOf(part), ec)) {
            std::string match;
            if (fs::is_directory(out, ec)) {
                for (const auto& e : fs::directory_iterator(out, ec)) {
                    const std::string name = utf8Of(e.path().filename());
                    if (sameIgnoringCase(name, part)) {
                        match = name;
                        break;
                    }
                }
            }
            if (match.empty()) {
                exists = false;
                out /= pathOf(part);
            } else {
                out /= pathOf(match);
            }
        } else {
            out /= pathOf(part);
        }
    }
    return utf8Of(out);
}

std::string PathMap::mapToWindows(const std::string& hostPath, bool toCp1252) const {
    std::error_code ec;
    const fs::path host = fs::weakly_canonical(pathOf(hostPath), ec);
    for (char d = 'A'; d <= 'Z'; ++d) {
        const fs::path root = fs::weakly_canonical(pathOf(driveRoot(d)), ec);
        auto rel = host.lexically_relative(root);
        if (rel.empty()) continue;
        const std::u8string g = rel.generic_u8string();
        const std::string r(g.begin(), g.end());
        if (r.rfind("..", 0) == 0) continue;
        std::string out = std::string(1, d) + ":\\";
        if (r != ".") {
            for (char c : r) out.push_back(c == '/' ? '\\' : c);
        }
        return toCp1252 ? utf8ToCp1252(out) : out;
    }
    return {};
}

}  // namespace nvx::platform
