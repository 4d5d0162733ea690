// The download center window frmBrowser as plain state, and the two
// interfaces between it and its view.
//
// The window is built in a library of its own (the embedded browser is
// heavy and is only loaded when the window is first shown), so everything
// the view and the core say to each other goes through the virtual
// interfaces here: the view offers a Browser, the core answers the window's
// events through BrowserEvents. This header is all the view needs of the
// core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace nvx::download {

inline constexpr const char* kCaption = "NVX Thermal Cycler Updater Utilities Download Center";
inline constexpr const char* kWorkingCaption = "Working...";
// The maker's upgrade page lies at this path on the configured host.
inline constexpr const char* kUpgradePagePath = "/html/support/upgrade/index.html";

struct ToolButton {
    std::string key;
    std::string tip;
};

struct FrmBrowser {
    ui::ScreenState screen{kCaption};
    // Outer size in twips; fixed single border, no minimise or maximise.
    static constexpr int kWidthTwips = 11280;
    static constexpr int kHeightTwips = 7920;
    // The inner area: the outer size less the borders and the title bar.
    static constexpr int kInnerWidthTwips = 11160;
    static constexpr int kInnerHeightTwips = 7500;

    // picAddress: a borderless panel along the top holding the label and
    // the address box.
    static constexpr int kPicAddressHeight = 675;
    ui::Control lblAddress{"&Address:"};
    static constexpr int kLblLeft = 45, kLblTop = 60, kLblWidth = 3075, kLblHeight = 255;

    struct AddressBox {
        std::string text;
        std::vector<std::string> items;
        bool locked = false;
        int left = 0, top = 300, width = 3795, height = 315;
    } cboAddress;
    static constexpr const char* cboAddressTip = "Defaulted non-removable address";

    // tbToolBar, under picAddress. After the load only "Back" remains.
    std::vector<ToolButton> tbToolBar;

    struct BrowserPlace {
        int left = 120, top = 1200, width = 10320, height = 6300;
    } brwWebBrowser;

    // Bumped each time the core centres the window or brings it to the
    // front; the view acts when it sees a new value.
    uint64_t centred = 0;
    uint64_t raised = 0;

    // A download in progress or just ended: a line of text and a percentage
    // (-1: no bar, e.g. the size is not known or nothing is downloading).
    struct Download {
        bool visible = false;
        std::string text;
        int percent = -1;
        bool cancellable = false;  // the Cancel button beside it, while it runs
    } download;

    static std::vector<ToolButton> initialToolBar() {
        return {{"Back", "Back"},       {"Forward", "Forward"}, {"Stop", "Stop"},
                {"Refresh", "Refresh"}, {"Home", "Home"},       {"Search", "Search"}};
    }
    FrmBrowser() : tbToolBar(initialToolBar()) {}
};

// The embedded browser component, offered by the view. Every operation
// reports whether it worked; the window ignores failures.
class Browser {
public:
    virtual ~Browser() = default;
    virtual bool navigate(const std::string& address) = 0;
    virtual bool goBack() = 0;
    // True while a page loads.
    virtual bool busy() const = 0;
    // Stops the download in progress (its partial file goes); the browser
    // reports nothing more of it.
    virtual void cancelDownload() = 0;
    // The current page's name (its title), Windows-1252.
    virtual std::string locationName() const = 0;
};

// How a download ended.
struct DownloadEnd {
    enum class Kind { Completed, Cancelled, DiskFull, ConnectionLost, Failed };
    Kind kind = Kind::Failed;
    std::string reason;  // the browser's own words for a failure (Windows-1252)
};

// The window's events, answered by the core. Texts are Windows-1252.
class BrowserEvents {
public:
    virtual ~BrowserEvents() = default;
    virtual const FrmBrowser& model() const = 0;

    virtual void tbToolBar_ButtonClick(const std::string& key) = 0;
    virtual void cboAddress_Click() = 0;
    virtual void cboAddress_KeyPress(int keyAscii) = 0;
    virtual void brwWebBrowser_DocumentComplete() = 0;
    // The window's close.
    virtual void Form_Unload() = 0;

    // A page asks to download `suggestedName` (a host file name, UTF-8): the
    // host path to save it at (in the download folder), or empty to refuse.
    virtual std::string downloadTarget(const std::string& suggestedName) = 0;
    // The download is saved at `target` (the user may have picked another
    // place): the host path the browser writes to meanwhile, beside the
    // target; it is renamed to the target when complete, removed otherwise.
    // Empty when nothing can be written there (the user has been told why):
    // the download is refused.
    virtual std::string downloadStarted(const std::string& target) = 0;
    virtual void downloadProgress(int64_t received, int64_t total) = 0;
    virtual void downloadFinished(const DownloadEnd& end) = 0;
    // The Cancel button beside a running download.
    virtual void cmdCancelDownload_Click() = 0;

    // Render every window of the program (after an event was forwarded).
    virtual void render() = 0;
};

}  // namespace nvx::download
