// The directory search: WinSeek's load, its Search and Cancel, the walk
// itself (DirDiver) and the small handlers of its lists.
#include "inventory/FileSearch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/HostPath.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::inventory {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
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
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) !=
                             std::tolower(static_cast<unsigned char>(*s)))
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

// Folder names as a Windows user sees them ordered: without regard to
// case, ties broken by the bytes so the order is total.
struct Named {
    std::string key, name, host;  // key: lower case, for the order; host: as spelt on disk
};
void sortNamed(std::vector<Named>& v) {
    std::sort(v.begin(), v.end(), [](const Named& a, const Named& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
}

// Leading number of a label's text, as the count label is read back.
long leadingNumber(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    long v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        v = v * 10 + (s[i++] - '0');
    return neg ? -v : v;
}

std::string plural(long n, const char* one, const char* many) {
    return groupedNumber(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string groupedNumber(long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

std::string elapsedText(int64_t ms) {
    const int64_t s = ms < 0 ? 0 : ms / 1000;
    const auto two = [](int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    if (s >= 3600) return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
    return std::to_string(s / 60) + ":" + two(s % 60);
}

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

FileSearch::FileSearch(platform::EventLoop& loop, ui::Dialogs& dialogs, platform::PathMap& paths,
                       ui::SearchResults& found, ui::Form1Model& form1, ui::Navigation& navigation)
    : m_loop(loop),
      m_dialogs(dialogs),
      m_paths(paths),
      m_found(found),
      m_form1(form1),
      m_nav(navigation),
      m_folders(&platform::systemFolders()) {}

std::string FileSearch::currentDirectory() const {
    std::error_code ec;
    const std::string w = m_paths.toWindowsKeepingNames(platform::utf8Path(fs::current_path(ec)));
    return w.empty() ? std::string("C:\\") : normaliseFolder(w);
}

std::string FileSearch::driveOf(const std::string& windowsPath) {
    if (windowsPath.size() >= 2 && windowsPath[1] == ':')
        return std::string(
                   1, static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])))) +
               ":";
    return "c:";
}

void FileSearch::listDrives() {
    std::vector<std::string> items;
    for (char d : m_paths.drives())
        items.push_back(
            std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(d)))) + ":");
    const std::string cur = driveOf(currentDirectory());
    if (std::find(items.begin(), items.end(), cur) == items.end()) {
        items.push_back(cur);
        std::sort(items.begin(), items.end());
    }
    m_model.Drive1.items = items;
    m_model.drvList.items = items;
}

FileSearch::Listing::~Listing() {
    if (reader && handle >= 0) reader->close(handle);
}

// The visible subfolders and files of an open folder, read once: one
// listing, and a look at the target only for entries whose type the
// listing does not tell (links, file systems without entry types), made
// relative to the open folder. Names starting with '.' are hidden on this
// platform and stay out of both lists, as hidden entries do on Windows.
// The folder stays open while `keepOpen` (its subfolders are opened from
// it); null when it cannot be read.
std::shared_ptr<const FileSearch::Listing> FileSearch::readFolder(int handle, bool keepOpen) {
    auto& folders = *m_folders;
    auto out = std::make_shared<Listing>();
    out->reader = &folders;
    out->handle = handle;
    std::vector<platform::FolderReader::Entry> entries;
    if (!folders.read(handle, entries)) return nullptr;
    out->id = folders.identity(handle);
    using Kind = platform::FolderReader::Kind;
    std::vector<Named> subfolders, files;
    for (auto& e : entries) {
        if (e.name.empty() || e.name[0] == '.') continue;
        Kind kind = e.kind;
        if (kind == Kind::Link || kind == Kind::Unknown) kind = folders.kindAt(handle, e.name);
        if (kind != Kind::Folder && kind != Kind::File) continue;
        std::string name = e.name;
        std::string key = lower(name);
        (kind == Kind::Folder ? subfolders : files)
            .push_back({std::move(key), std::move(name), std::move(e.name)});
    }
    if (!keepOpen) {
        folders.close(handle);
        out->handle = -1;
    }
    sortNamed(subfolders);
    sortNamed(files);
    out->folders.reserve(subfolders.size());
    out->folderNames.reserve(subfolders.size());
    for (auto& n : subfolders) {
        out->folders.push_back(std::move(n.name));
        out->folderNames.push_back(std::move(n.host));
    }
    out->files.reserve(files.size());
    for (auto& n : files) out->files.push_back(std::move(n.name));
    return out;
}

std::shared_ptr<const FileSearch::Listing> FileSearch::listing(const std::string& folder) {
    if (m_scanning) {
        if (const auto it = m_listings.find(folder); it != m_listings.end()) return it->second;
    }
    const int h = m_folders->open(m_paths.toHostKeepingNames(folder));
    if (h < 0) return nullptr;
    auto l = readFolder(h, m_scanning && m_descent.size() < kOpenFoldersKept);
    if (l && m_scanning) m_listings.emplace(folder, l);
    return l;
}

std::shared_ptr<const FileSearch::Listing> FileSearch::subfolderListing(const Listing& parent,
                                                                        size_t index,
                                                                        const std::string& folder) {
    if (const auto it = m_listings.find(folder); it != m_listings.end()) return it->second;
    // A folder too deep to keep every folder above it open is found by its
    // path instead.
    if (parent.handle < 0) return listing(folder);
    const int h = m_folders->openAt(parent.handle, parent.folderNames[index]);
    if (h < 0) return nullptr;
    auto l = readFolder(h, m_descent.size() < kOpenFoldersKept);
    if (l) m_listings.emplace(folder, l);
    return l;
}

std::vector<std::string> FileSearch::matching(const Listing& l) const {
    std::vector<std::string> out;
    for (const auto& name : l.files)
        if (matchesPattern(name, m_model.filList.pattern)) out.push_back(name);
    return out;
}

void FileSearch::show(const std::string& folder, const Listing& l) {
    auto& d = m_model.dirList;
    d.path = folder;
    d.subfolders.clear();
    d.subfolders.reserve(l.folders.size());
    for (const auto& name : l.folders) d.subfolders.push_back(joinWindows(folder, name));
    d.highlighted = -1;
    auto& f = m_model.filList;
    f.path = folder;
    f.items = matching(l);
    f.selected = -1;
}

bool FileSearch::setDirPath(const std::string& windowsPath) {
    const std::string folder = normaliseFolder(windowsPath);
    const auto l = listing(folder);
    if (!l) return false;
    show(folder, *l);
    return true;
}

void FileSearch::refreshFiles() {
    auto& f = m_model.filList;
    f.items.clear();
    f.selected = -1;
    if (f.path.empty()) return;
    if (const auto l = listing(f.path)) f.items = matching(*l);
}

std::string FileSearch::IdentifyDrive(const std::string& driveText) const {
    const size_t colon = driveText.find(':');
    if (colon == std::string::npos) return m_found.InstallDrive;
    const std::string before = driveText.substr(0, colon);
    // Every drive letter names a drive root: drives are folders of our own
    // choosing here, so a package may well sit on H: or Z:.
    if (before.size() == 1 && std::isalpha(static_cast<unsigned char>(before[0])))
        return std::string(1,
                           static_cast<char>(std::toupper(static_cast<unsigned char>(before[0])))) +
               ":\\";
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
    m_found.InstallDrive = IdentifyDrive(m.Drive1.drive);
    // A missing download folder is no error: the search then starts from
    // the current directory.
    if (setDirPath(m_found.InstallDrive + "Program Files\\Norvane\\NVX\\dload")) {
        m.drvList.drive = driveOf(m.dirList.path);
        m_found.SearchInProgress = false;
    }
    m.screen.loaded = true;
    m.screen.visible = false;
    m.screen.touch();
}

void FileSearch::unload() {
    m_model.screen.visible = false;
    m_model.screen.loaded = false;
    m_model.screen.touch();
    m_nav.endProgram();
}

void FileSearch::closeWindow() { m_nav.shutDown(); }

void FileSearch::show() {
    m_model.screen.visible = true;
    m_model.screen.touch();
}

void FileSearch::cmdSearch_Click() {
    // A second click while the walk runs (it lets window events through)
    // would start a walk inside the walk; it is ignored.
    if (m_scanning) return;
    auto& m = m_model;
    auto& found = m_found;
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
    m_cancelled = false;
    m_descent.clear();
    m_listings.clear();
    m_at = m.dirList.path;
    m_progress = SearchProgress{};
    m_progress.startMs = m_loop.nowMs();
    m.lblScanFolder.visible = true;
    m.lblProgress.visible = true;
    showProgress(m_at);
    const auto endScan = [this] {
        m_scanning = false;
        m_listings.clear();
        m_descent.clear();
    };
    const char* how = "Search complete.";
    try {
        DirDiver(m_at, m.dirList.count(), "");
        if (BivexFound && HelionFound && QuorvaFound)
            how = "Search complete: all three version files found.";
        else if (m_cancelled)
            how = "Search cancelled.";
    } catch (const ListFull&) {
        showProgressEnd("Search stopped: the list of found files is full.");
        m_dialogs.message("You've filled the list box. Abandoning search...");
        found.SearchInProgress = false;
        how = nullptr;
    } catch (const std::exception& e) {
        endScan();
        m_dialogs.message(platform::utf8ToCp1252(e.what()));
        found.SearchInProgress = false;
        m_nav.endProgram();
        return;
    }
    // The folder list stands where the walk ended.
    if (const auto l = listing(m_at)) show(m_at, *l);
    endScan();
    if (how) showProgressEnd(how);

    m.cmdSearch.text = "&Reset";
    m.cmdExit.text = "E&xit";
    found.SearchInProgress = false;
    if (!BivexFound || !HelionFound || !QuorvaFound) {
        m.screen.visible = false;
        m.screen.touch();
        m_dialogs.message("You are missing update software, please download all software!!");
    }
    m.screen.visible = false;
    m.screen.touch();
}

// The walk keeps the folder list's order and its moves (m_at is where the
// folder list stands) but reads each folder once: the folder list itself is
// brought up to date only when window events may show it, on entry to a
// folder, so a folder with many subfolders is not listed again after each.
bool FileSearch::DirDiver(const std::string& NewPath, int /*DirCount*/, const std::string& BackUp) {
    auto& m = m_model;
    if (m.dirList.path != m_at) {
        if (const auto l = listing(m_at)) show(m_at, *l);
        m.screen.touch();
    }
    ++m_progress.folders;
    if (m_loop.nowMs() - m_progress.shownMs >= kProgressEveryMs) showProgress(NewPath);
    KeepSearching = true;
    m_loop.doEvents();
    if (!KeepSearching || m_nav.hasEnded()) return true;

    const auto here = listing(NewPath);
    if (!here) return false;  // vanished meanwhile: nothing left to walk here
    m_descent.push_back(here->id);
    struct Leave {
        FileSearch& s;
        const std::string& folder;
        ~Leave() {
            s.m_descent.pop_back();
            s.m_listings.erase(folder);
        }
    } leave{*this, NewPath};

    int n = static_cast<int>(here->folders.size());
    while (n > 0 && KeepSearching) {
        if (BivexFound && HelionFound && QuorvaFound) return false;
        bool abandon = false;
        const std::string oldFolder = m_at;
        m_at = NewPath;
        const std::string sub = joinWindows(NewPath, here->folders[static_cast<size_t>(n - 1)]);
        // An unreadable folder, or one that leads back into the tree being
        // walked, is skipped; the walk goes on with the next.
        if (const auto l = subfolderListing(*here, static_cast<size_t>(n - 1), sub)) {
            if (std::find(m_descent.begin(), m_descent.end(), l->id) == m_descent.end()) {
                m_at = sub;
                abandon = DirDiver(sub, static_cast<int>(l->folders.size()), oldFolder);
            } else {
                m_listings.erase(sub);
            }
        }
        --n;
        if (abandon) return false;
    }

    const auto atList = listing(m_at);
    const std::vector<std::string> entries =
        atList ? matching(*atList) : std::vector<std::string>{};
    if (!entries.empty()) {
        const std::string& folder = m_at;
        const std::string prefix = folder.size() <= 3 ? folder : folder + "\\";
        // The rest of the program keeps these folders in the cycler's code
        // page (they go into its files and onto its line).
        const std::string foundFolder = platform::utf8ToCp1252(prefix);
        auto& found = m_found;
        for (const std::string& entry : entries) {
            const std::string name = lower(entry);
            if (name == "bivex.txt") {
                BivexFound = true;
                found.BivexFolder = foundFolder;
                found.BivexVersionFile = name;
            } else if (name == "helion.txt") {
                HelionFound = true;
                found.HelionFolder = foundFolder;
                found.HelionVersionFile = name;
            } else if (name == "quorva.txt") {
                QuorvaFound = true;
                found.QuorvaFolder = foundFolder;
                found.QuorvaVersionFile = name;
            }
            if (m.lstFoundFiles.items.size() >= m_capacity) throw ListFull{};
            m.lstFoundFiles.items.push_back(prefix + entry);
            ++m_progress.matched;
            m.lblCount.text = platform::signedText(leadingNumber(m.lblCount.text) + 1);
        }
        m.screen.touch();
    }
    if (!BackUp.empty() && listing(BackUp)) m_at = BackUp;
    return false;
}

void FileSearch::showProgress(const std::string& folder) {
    auto& m = m_model;
    const int64_t now = m_loop.nowMs();
    m_progress.shownMs = now;
    m.lblScanFolder.text = "Scanning " + folder;
    m.lblProgress.text = plural(m_progress.folders, "folder", "folders") + " scanned, " +
                         plural(m_progress.matched, "file", "files") + " matched, " +
                         elapsedText(now - m_progress.startMs);
    m.screen.touch();
}

void FileSearch::showProgressEnd(const char* how) {
    auto& m = m_model;
    const int64_t now = m_loop.nowMs();
    m_progress.shownMs = now;
    m.lblScanFolder.text = how;
    m.lblProgress.text = plural(m_progress.folders, "folder", "folders") + " scanned, " +
                         plural(m_progress.matched, "file", "files") + " matched in " +
                         elapsedText(now - m_progress.startMs);
    m.screen.touch();
}

void FileSearch::ClearSearch() {
    auto& m = m_model;
    m.lblScanFolder = ui::Control{"", true, false, false, true};
    m.lblProgress = ui::Control{"", true, false};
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
        if (m_scanning) m_cancelled = true;
        return;
    }
    m_nav.showServiceScreen();
    m_form1.screen.touch();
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
