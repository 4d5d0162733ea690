// The directory search: WinSeek's load, its Search and Cancel, the walk
// itself (DirDiver) and the small handlers of its lists.
#include "inventory/FileSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/System.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::inventory {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Folder and file lists are sorted as a Windows user sees them: without
// regard to case, ties broken by the bytes so the order is total.
bool nameLess(const std::string& a, const std::string& b) {
    const std::string la = lower(a), lb = lower(b);
    return la != lb ? la < lb : a < b;
}

bool globMatch(const char* p, const char* s) {
    for (; *p; ++p, ++s) {
        if (*p == '*') {
            while (p[1] == '*') ++p;
            if (!p[1]) return true;
            for (; *s; ++s)
                if (globMatch(p + 1, s)) return true;
            return false;
        }
        if (!*s) return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s)))
            return false;
    }
    return !*s;
}

// "C:\A" + "b" -> "C:\A\b"; "C:\" + "b" -> "C:\b".
std::string joinWindows(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') return folder + name;
    return folder + "\\" + name;
}

// A drive root keeps its backslash ("C:\"); other folders lose a trailing one.
std::string normaliseFolder(std::string p) {
    if (p.size() == 2 && p[1] == ':') p += '\\';
    while (p.size() > 3 && p.back() == '\\') p.pop_back();
    return p;
}

struct Listing {
    std::vector<std::string> folders, files;  // Windows-1252 names
};

// The visible subfolders and files of a host folder. False when the
// folder cannot be read. Names starting with '.' are hidden on this
// platform and stay out of both lists, as hidden entries do on Windows.
bool listFolder(const std::string& host, Listing& out) {
    std::error_code ec;
    fs::directory_iterator it(host, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code sec;
        const auto st = fs::status(it->path(), sec);  // follows links
        if (sec) continue;                             // dangling or looping link
        if (fs::is_directory(st)) out.folders.push_back(platform::utf8ToCp1252(name));
        else if (fs::is_regular_file(st)) out.files.push_back(platform::utf8ToCp1252(name));
    }
    std::sort(out.folders.begin(), out.folders.end(), nameLess);
    std::sort(out.files.begin(), out.files.end(), nameLess);
    return true;
}

bool identity(const std::string& host, std::pair<uint64_t, uint64_t>& id) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return false;
    id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

// Leading number of a label's text, as the count label is read back.
long leadingNumber(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    long v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0');
    return neg ? -v : v;
}

}  // namespace

bool matchesPattern(const std::string& name, const std::string& patterns) {
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) end = patterns.size();
        std::string p = patterns.substr(start, end - start);
        p.erase(0, p.find_first_not_of(' '));
        if (const auto last = p.find_last_not_of(' '); last != std::string::npos) p.erase(last + 1);
        // "*.*" means every file, with or without an extension.
        if (p == "*.*" || p == "*") return true;
        if (!p.empty() && globMatch(p.c_str(), name.c_str())) return true;
        start = end + 1;
    }
    return false;
}

// ---- list models -------------------------------------------------------

std::vector<std::string> DirList::ancestors() const {
    std::vector<std::string> out;
    std::string p = path;
    while (p.size() > 3) {
        const size_t cut = p.find_last_of('\\');
        if (cut == std::string::npos) break;
        p = normaliseFolder(p.substr(0, cut == 2 ? 3 : cut));
        out.push_back(p);
    }
    return out;
}

std::string DirList::entry(int index) const {
    if (index >= 0) return index < count() ? subfolders[static_cast<size_t>(index)] : std::string();
    if (index == -1) return path;
    const auto up = ancestors();
    const size_t k = static_cast<size_t>(-index - 2);
    return k < up.size() ? up[k] : std::string();
}

// ---- the search --------------------------------------------------------

FileSearch::FileSearch(app::System& sys) : m_sys(sys) {}

std::string FileSearch::currentDirectory() const {
    std::error_code ec;
    const std::string w = m_sys.svc.paths.toWindows(fs::current_path(ec).string());
    return w.empty() ? std::string("C:\\") : normaliseFolder(w);
}

std::string FileSearch::driveOf(const std::string& windowsPath) {
    if (windowsPath.size() >= 2 && windowsPath[1] == ':')
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])))) + ":";
    return "c:";
}

void FileSearch::listDrives() {
    std::vector<std::string> items;
    for (char d : m_sys.svc.paths.drives())
        items.push_back(std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(d)))) + ":");
    const std::string cur = driveOf(currentDirectory());
    if (std::find(items.begin(), items.end(), cur) == items.end()) {
        items.push_back(cur);
        std::sort(items.begin(), items.end());
    }
    m_model.Drive1.items = items;
    m_model.drvList.items = items;
}

bool FileSearch::setDirPath(const std::string& windowsPath) {
    const std::string folder = normaliseFolder(windowsPath);
    Listing l;
    if (!listFolder(m_sys.svc.paths.toHost(folder), l)) return false;
    auto& d = m_model.dirList;
    d.path = folder;
    d.subfolders.clear();
    for (const auto& name : l.folders) d.subfolders.push_back(joinWindows(folder, name));
    d.highlighted = -1;
    dirList_Change();
    return true;
}

void FileSearch::refreshFiles() {
    auto& f = m_model.filList;
    f.items.clear();
    f.selected = -1;
    Listing l;
    if (f.path.empty() || !listFolder(m_sys.svc.paths.toHost(f.path), l)) return;
    for (const auto& name : l.files)
        if (matchesPattern(name, f.pattern)) f.items.push_back(name);
}

std::string FileSearch::IdentifyDrive(const std::string& driveText) const {
    const size_t colon = driveText.find(':');
    if (colon == std::string::npos) return m_sys.found.InstallDrive;
    const std::string before = driveText.substr(0, colon);
    // Every drive letter names a drive root: drives are folders of our own
    // choosing here, so a package may well sit on H: or Z:.
    if (before.size() == 1 && std::isalpha(static_cast<unsigned char>(before[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(before[0])))) + ":\\";
    return before;
}

void FileSearch::load() {
    auto& m = m_model;
    BivexFound = HelionFound = QuorvaFound = false;
    txtSearchSpec_Change("*.txt");
    listDrives();
    const std::string cwd = currentDirectory();
    m.Drive1.drive = driveOf(cwd);
    m.drvList.drive = m.Drive1.drive;
    setDirPath(cwd);
    m_sys.found.InstallDrive = IdentifyDrive(m.Drive1.drive);
    // A missing download folder is no error: the search then starts from
    // the current directory.
    if (setDirPath(m_sys.found.InstallDrive + "Program Files\\Norvane\\NVX\\dload")) {
        m.drvList.drive = driveOf(m.dirList.path);
        m_sys.found.SearchInProgress = false;
    }
    m.screen.loaded = true;
    m.screen.visible = false;
    m.screen.touch();
}

void FileSearch::unload() {
    m_model.screen.visible = false;
    m_model.screen.loaded = false;
    m_model.screen.touch();
    m_sys.endProgram();
}

void FileSearch::show() {
    m_model.screen.visible = true;
    m_model.screen.touch();
}

void FileSearch::cmdSearch_Click() {
    // A second click while the walk runs (it lets window events through)
    // would start a walk inside the walk; it is ignored.
    if (m_scanning) return;
    auto& m = m_model;
    auto& found = m_sys.found;
    found.SearchInProgress = true;
    if (m.cmdSearch.text == "&Reset") {
        ClearSearch();
        return;
    }
    if (m.dirList.highlighted != -1) {
        const std::string target = m.dirList.entry(m.dirList.highlighted);
        if (!target.empty() && target != m.dirList.path) {
            setDirPath(target);
            m.screen.touch();
            return;
        }
        m.dirList.highlighted = -1;
    }
    m.Picture2Left = 0;
    m.Picture2Top = 0;
    m.Picture1.visible = false;
    m.Picture2.visible = true;
    m.cmdExit.text = "Cancel";
    m.filList.pattern = m.txtSearchSpec.text;
    refreshFiles();
    m.screen.touch();

    m_scanning = true;
    m_descent.clear();
    try {
        DirDiver(m.dirList.path, m.dirList.count(), "");
    } catch (const ListFull&) {
        m_sys.svc.dialogs.message("You've filled the list box. Abandoning search...");
        found.SearchInProgress = false;
    } catch (const std::exception& e) {
        m_scanning = false;
        m_sys.svc.dialogs.message(platform::utf8ToCp1252(e.what()));
        found.SearchInProgress = false;
        m_sys.endProgram();
        return;
    }
    m_scanning = false;

    m.filList.path = m.dirList.path;
    refreshFiles();
    m.cmdSearch.text = "&Reset";
    m.cmdExit.text = "E&xit";
    found.SearchInProgress = false;
    if (!BivexFound || !HelionFound || !QuorvaFound) {
        m.screen.visible = false;
        m.screen.touch();
        m_sys.svc.dialogs.message("You are missing update software, please download all software!!");
    }
    m.screen.visible = false;
    m.screen.touch();
}

bool FileSearch::DirDiver(const std::string& NewPath, int /*DirCount*/, const std::string& BackUp) {
    auto& m = m_model;
    KeepSearching = true;
    m_sys.svc.loop.doEvents();
    if (!KeepSearching || m_sys.ended) return true;

    std::pair<uint64_t, uint64_t> self{};
    const bool known = identity(m_sys.svc.paths.toHost(NewPath), self);
    if (known) m_descent.push_back(self);
    struct Pop {
        std::vector<std::pair<uint64_t, uint64_t>>& v;
        bool on;
        ~Pop() {
            if (on) v.pop_back();
        }
    } pop{m_descent, known};

    int n = m.dirList.count();
    while (n > 0 && KeepSearching) {
        if (BivexFound && HelionFound && QuorvaFound) return false;
        bool abandon = false;
        const std::string oldFolder = m.dirList.path;
        if (!setDirPath(NewPath)) return false;  // vanished meanwhile: nothing left to walk here
        if (m.dirList.count() > 0 && n - 1 < m.dirList.count()) {
            const std::string sub = m.dirList.subfolders[static_cast<size_t>(n - 1)];
            std::pair<uint64_t, uint64_t> id{};
            const bool loops = identity(m_sys.svc.paths.toHost(sub), id) &&
                               std::find(m_descent.begin(), m_descent.end(), id) != m_descent.end();
            // An unreadable folder, or one that leads back into the tree
            // being walked, is skipped; the walk goes on with the next.
            if (!loops && setDirPath(sub)) abandon = DirDiver(m.dirList.path, m.dirList.count(), oldFolder);
        }
        --n;
        if (abandon) return false;
    }

    if (!m.filList.items.empty()) {
        const std::string& folder = m.dirList.path;
        const std::string prefix = folder.size() <= 3 ? folder : folder + "\\";
        auto& found = m_sys.found;
        for (const std::string& entry : std::vector<std::string>(m.filList.items)) {
            const std::string name = lower(entry);
            if (name == "bivex.txt") {
                BivexFound = true;
                found.BivexFolder = prefix;
                found.BivexVersionFile = name;
            } else if (name == "helion.txt") {
                HelionFound = true;
                found.HelionFolder = prefix;
                found.HelionVersionFile = name;
            } else if (name == "quorva.txt") {
                QuorvaFound = true;
                found.QuorvaFolder = prefix;
                found.QuorvaVersionFile = name;
            }
            if (m.lstFoundFiles.items.size() >= m_capacity) throw ListFull{};
            m.lstFoundFiles.items.push_back(prefix + entry);
            m.lblCount.text = platform::signedText(leadingNumber(m.lblCount.text) + 1);
        }
        m.screen.touch();
    }
    if (!BackUp.empty()) setDirPath(BackUp);
    return false;
}

void FileSearch::ClearSearch() {
    auto& m = m_model;
    m.lstFoundFiles.items.clear();
    m.lstFoundFiles.selected = -1;
    m.lblCount.text = "0";
    KeepSearching = false;
    m.Picture2.visible = false;
    m.cmdSearch.text = "&Search";
    m.cmdExit.text = "E&xit";
    m.Picture1.visible = true;
    setDirPath(currentDirectory());
    m.drvList.drive = driveOf(m.dirList.path);
    m.screen.touch();
}

void FileSearch::cmdExit_Click() {
    auto& m = m_model;
    if (m.cmdExit.text != "E&xit") {
        KeepSearching = false;
        return;
    }
    m_sys.service.show();
    m_sys.form1.screen.touch();
    m.screen.visible = false;
    m.screen.touch();
}

void FileSearch::drvList_Change(const std::string& drive) {
    auto& m = m_model;
    m.drvList.drive = drive;
    const std::string root = IdentifyDrive(drive);
    // A drive that is not ready: the list returns to the folder's drive.
    if (root.size() != 3 || !setDirPath(root)) m.drvList.drive = driveOf(m.dirList.path);
    m.screen.touch();
}

void FileSearch::dirList_Change() {
    m_model.filList.path = m_model.dirList.path;
    refreshFiles();
}

void FileSearch::dirList_LostFocus() { dirList_DblClick(); }

void FileSearch::dirList_Click(int index) {
    m_model.dirList.highlighted = index;
    m_model.screen.touch();
}

void FileSearch::dirList_DblClick() {
    auto& d = m_model.dirList;
    if (d.highlighted == -1) return;
    const std::string target = d.entry(d.highlighted);
    if (target.empty() || !setDirPath(target)) d.highlighted = -1;
    m_model.drvList.drive = driveOf(d.path);
    m_model.screen.touch();
}

void FileSearch::txtSearchSpec_Change(const std::string& text) {
    m_model.txtSearchSpec.text = text;
    m_model.filList.pattern = text;
    refreshFiles();
    m_model.screen.touch();
}

void FileSearch::txtSearchSpec_GotFocus() {
    m_model.txtSearchSpecSelStart = 0;
    m_model.txtSearchSpecSelLength = static_cast<int>(m_model.txtSearchSpec.text.size());
    m_model.screen.touch();
}

}  // namespace nvx::inventory
