// The directory search and its window WinSeek.
//
// At start-up the window is loaded hidden and decides InstallDrive; the
// start screen then runs one search that walks the download folder's tree
// for the three version files (helion.txt, bivex.txt, quorva.txt) and
// records the folder of each. The walk is depth-first, enters subfolders
// from the last in name order to the first and lists a folder's own files
// after all of its subfolders, so when a version file exists in several
// folders the copy listed last wins. It stops descending as soon as all
// three files are known, and it handles pending window events once per
// folder so that Cancel is seen.
//
// The window's controls are plain state (WinSeek below): the directory
// list and the file list are models of the folder and file list controls,
// working on Windows-style paths that the path map turns into host paths.
// The names in these paths keep the host's own bytes (UTF-8), so a folder
// named in any alphabet can be entered and searched; only the folders the
// search records for the rest of the program are put in its code page.
// A folder that cannot be read (permission denied, a link that leads back
// into its own tree) is skipped and the walk goes on.
//
// While it runs, the walk tells how far it has come in two added lines
// under the found files: the folder being scanned, and the folders
// scanned, the files matched and the time spent. A search has no known
// total, so there is no percent and no time left: plain counts. The lines
// are refreshed at most every 100 ms of the loop's time, and once at the
// end with the totals and how the walk ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Paths.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/Navigation.h"
#include "ui/SharedState.h"

namespace nvx::inventory {

inline constexpr const char* kDownloadFolder = "C:\\Program Files\\Norvane\\NVX\\dload";

// A folder list control: its current folder, the subfolders shown (full
// Windows paths, ascending name order) and the highlighted entry. Entry -1
// is the current folder itself, -2 its parent and so on up to the drive
// root; entries 0..count-1 are the subfolders.
struct DirList {
    std::string path;
    std::vector<std::string> subfolders;
    int highlighted = -1;
    bool enabled = true;
    bool visible = true;

    int count() const { return static_cast<int>(subfolders.size()); }
    // The folders above the current one, the drive root last.
    std::vector<std::string> ancestors() const;
    // Full path of an entry (see above); empty when there is none.
    std::string entry(int index) const;
};

// A file list control: the files of its folder that match its pattern
// (one or more wildcard patterns separated by ';'), ascending name order.
struct FileList {
    std::string path;
    std::string pattern = "*.*";
    std::vector<std::string> items;
    int selected = -1;
    bool visible = true;
};

// A drive list control: "c:", "d:" ... for every mapped drive.
struct DriveList {
    std::vector<std::string> items;
    std::string drive;  // the chosen drive, as listed ("c:")
    bool visible = true;
};

struct WinSeek {
    ui::ScreenState screen{"WinSeek"};

    ui::Control Picture1{"", true, true};  // criteria view
    DriveList Drive1;                      // read once at load (never shown)
    DriveList drvList;
    DirList dirList;
    FileList filList;
    ui::Control txtSearchSpec{"*.*", true, true, false, true};
    int txtSearchSpecSelStart = 0;
    int txtSearchSpecSelLength = 0;
    ui::Control lblCriteria{"Search &Criteria:"};

    ui::Control Picture2{"", true, false};       // results view
    int Picture2Left = 120, Picture2Top = 2760;  // twips
    ui::ListControl lstFoundFiles{{}, -1, true, true, true};
    ui::Control lblCount{"0"};
    ui::Control lblfound{"&Files Found:"};

    ui::Control cmdSearch{"&Search"};
    ui::Control cmdExit{"E&xit"};

    // The walk's progress (added lines, shown with the results view).
    ui::Control lblScanFolder{"", true, false, false, true};  // "Scanning C:\...\dload\b"
    ui::Control lblProgress{"", true, false};  // "12 folders scanned, 3 files matched, 0:04"
};

// What a user can do in the search window.
class WinSeekCommands {
public:
    virtual ~WinSeekCommands() = default;
    virtual void cmdSearch_Click() = 0;  // Search, or Reset after a search
    virtual void cmdExit_Click() = 0;    // Exit, or Cancel during a search
    virtual void drvList_Change(const std::string& drive) = 0;
    virtual void dirList_Click(int index) = 0;
    virtual void dirList_DblClick() = 0;
    virtual void dirList_LostFocus() = 0;
    virtual void txtSearchSpec_Change(const std::string& text) = 0;
    virtual void txtSearchSpec_GotFocus() = 0;
    // The window's close control: the program shuts down.
    virtual void closeWindow() = 0;
};

// How far a walk has come.
struct SearchProgress {
    long folders = 0;  // folders entered
    long matched = 0;  // files listed as found
    int64_t startMs = 0;
    int64_t shownMs = 0;  // when the lines were last refreshed
};

// "1,234".
std::string groupedNumber(long n);
// "0:04", "12:30", "1:02:03".
std::string elapsedText(int64_t ms);

class FileSearch : public WinSeekCommands {
public:
    // Records the folders it finds and InstallDrive in `found`; Exit goes
    // back to the service screen (`form1`).
    FileSearch(platform::EventLoop& loop, ui::Dialogs& dialogs, platform::PathMap& paths,
               ui::SearchResults& found, ui::Form1Model& form1, ui::Navigation& navigation);

    WinSeek& model() { return m_model; }
    const WinSeek& model() const { return m_model; }

    // Load of the window, hidden. Runs once.
    void load();
    // The window's close control, or ShutDown: the program ends here.
    void unload();
    // The service screen's File Search button.
    void show();

    // Drive root ("C:\") for a drive as a drive list reports it ("c:").
    std::string IdentifyDrive(const std::string& driveText) const;

    void cmdSearch_Click() override;
    void cmdExit_Click() override;
    void closeWindow() override;
    // Scans one folder and its subtree; true means the scan was abandoned.
    bool DirDiver(const std::string& NewPath, int DirCount, const std::string& BackUp);
    void ClearSearch();

    // The small handlers.
    void drvList_Change(const std::string& drive) override;
    void dirList_Change();
    void dirList_LostFocus() override;
    void txtSearchSpec_Change(const std::string& text) override;
    void txtSearchSpec_GotFocus() override;
    // Navigation in the folder list: a click highlights, a double click opens.
    void dirList_Click(int index) override;
    void dirList_DblClick() override;

    // Set the folder list's current folder; false (nothing changed) when
    // the folder does not exist or cannot be read.
    bool setDirPath(const std::string& windowsPath);

    // Capacity of the found-files list (its count is a 16-bit number).
    void setFoundListCapacity(size_t n) { m_capacity = n; }

    const SearchProgress& progress() const { return m_progress; }
    // The progress lines are refreshed at most this often while walking.
    static constexpr int64_t kProgressEveryMs = 100;

    bool BivexFound = false;
    bool HelionFound = false;
    bool QuorvaFound = false;
    bool KeepSearching = false;

    // The program's current directory as a Windows path ("C:\..."); the
    // drive root of C when the process works outside every mapped drive.
    std::string currentDirectory() const;

    // Where folders are read (the system's by default; a test counts the calls).
    void setFolderReader(platform::FolderReader& folders) { m_folders = &folders; }
    // Folders of a descent kept open for their subfolders to be opened from;
    // deeper ones are opened by their paths.
    static constexpr size_t kOpenFoldersKept = 128;

private:
    // A folder's visible subfolders and files (names, ascending order) and
    // its identity (device, inode); during a walk, the folder held open.
    struct Listing {
        Listing() = default;
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;
        ~Listing();
        std::vector<std::string> folders, files;
        std::vector<std::string> folderNames;  // the subfolders as spelt on disk
        platform::FolderReader::Identity id;
        platform::FolderReader* reader = nullptr;
        int handle = -1;
    };
    struct ListFull {};
    std::shared_ptr<const Listing> readFolder(int handle, bool keepOpen);
    // A folder read once per walk (cached while the walk runs), by its path.
    std::shared_ptr<const Listing> listing(const std::string& folder);
    // A subfolder of a folder of the walk, opened from the open folder.
    std::shared_ptr<const Listing> subfolderListing(const Listing& parent, size_t index,
                                                    const std::string& folder);
    std::vector<std::string> matching(const Listing& l) const;
    // Puts the folder list (and the file list) on a folder.
    void show(const std::string& folder, const Listing& l);
    void refreshFiles();
    void listDrives();
    // The progress lines: while walking (`folder` being scanned) or at the
    // end of the walk (`how` it ended).
    void showProgress(const std::string& folder);
    void showProgressEnd(const char* how);
    static std::string driveOf(const std::string& windowsPath);

    platform::EventLoop& m_loop;
    ui::Dialogs& m_dialogs;
    platform::PathMap& m_paths;
    ui::SearchResults& m_found;
    ui::Form1Model& m_form1;
    ui::Navigation& m_nav;
    platform::FolderReader* m_folders;
    WinSeek m_model;
    size_t m_capacity = 32767;
    bool m_scanning = false;
    bool m_cancelled = false;  // Cancel was clicked during this walk
    // Folders of the current descent (device, inode), to notice a link
    // that leads back into the tree being scanned.
    std::vector<platform::FolderReader::Identity> m_descent;
    // During a walk: where the folder list stands, and the folders read.
    std::string m_at;
    std::unordered_map<std::string, std::shared_ptr<const Listing>> m_listings;
    SearchProgress m_progress;
};

// Wildcard match without regard to case ('*' any run, '?' one character);
// `patterns` may hold several, separated by ';'.
bool matchesPattern(const std::string& name, const std::string& patterns);

}  // namespace nvx::inventory
