#include "platform/Paths.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/HostPath.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::platform {

namespace {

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

void PathMap::setProgramFolders(const std::string& dataRoot, const std::string& installRoot) {
    m_dataRoot = dataRoot;
    m_installRoot = installRoot;
}

std::vector<char> PathMap::drives() const {
    std::vector<char> out;
    for (char d = 'A'; d <= 'Z'; ++d) {
        std::error_code ec;
        if (fs::is_directory(fsPath(driveRoot(d)), ec)) out.push_back(d);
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
        base = utf8Path(fs::current_path(ec));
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
    static const char* const kProgramFolder[] = {"Program Files", "Norvane", "NVX"};
    const bool rooted = !p.empty() && (p[0] == '\\' || p[0] == '/');
    if (!m_dataRoot.empty() && rooted && parts.size() >= 3 &&
        sameIgnoringCase(parts[0], kProgramFolder[0]) &&
        sameIgnoringCase(parts[1], kProgramFolder[1]) &&
        sameIgnoringCase(parts[2], kProgramFolder[2]))
        return inProgramFolders({parts.begin() + 3, parts.end()});
    return below(base, parts);
}

std::string PathMap::inProgramFolders(const std::vector<std::string>& rest) const {
    const std::string data = below(m_dataRoot, rest);
    std::error_code ec;
    if (m_installRoot.empty() || fs::exists(fsPath(data), ec)) return data;
    const std::string installed = below(m_installRoot, rest);
    return fs::exists(fsPath(installed), ec) ? installed : data;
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
    fs::path at = fsPath(base);
    bool exists = true;
    for (const std::string& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        std::error_code ec;
        if (exists && !fs::exists(at / fsPath(part), ec)) {
            std::string match;
            if (fs::is_directory(at, ec)) {
                for (const auto& e : fs::directory_iterator(at, ec)) {
                    const std::string name = utf8Path(e.path().filename());
                    if (sameIgnoringCase(name, part)) {
                        match = name;
                        break;
                    }
                }
            }
            if (match.empty()) {
                exists = false;
                at /= fsPath(part);
            } else {
                at /= fsPath(match);
            }
        } else {
            at /= fsPath(part);
        }
    }
    return utf8Path(at);
}

std::string PathMap::mapToWindows(const std::string& hostPath, bool toCp1252) const {
    std::error_code ec;
    const fs::path host = fs::weakly_canonical(fsPath(hostPath), ec);
    // The path below a root ('\\' separated, empty for the root itself), or
    // nothing when the path lies outside it.
    auto relativeTo = [&](const std::string& rootPath) -> std::optional<std::string> {
        const fs::path root = fs::weakly_canonical(fsPath(rootPath), ec);
        auto rel = host.lexically_relative(root);
        if (rel.empty()) return std::nullopt;
        const std::u8string g = rel.generic_u8string();
        const std::string r(g.begin(), g.end());
        if (r.rfind("..", 0) == 0) return std::nullopt;
        std::string out;
        if (r != ".")
            for (char c : r) out.push_back(c == '/' ? '\\' : c);
        return out;
    };
    auto finish = [&](std::string out) { return toCp1252 ? utf8ToCp1252(out) : out; };
    if (!m_dataRoot.empty()) {
        for (const std::string* root : {&m_dataRoot, &m_installRoot}) {
            if (root->empty()) continue;
            if (auto r = relativeTo(*root))
                return finish("C:\\Program Files\\Norvane\\NVX" + (r->empty() ? "" : "\\" + *r));
        }
    }
    for (char d = 'A'; d <= 'Z'; ++d) {
        if (auto r = relativeTo(driveRoot(d))) return finish(std::string(1, d) + ":\\" + *r);
    }
    return {};
}

}  // namespace nvx::platform
