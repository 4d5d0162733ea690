// The download center: the window frmBrowser with an embedded browser on
// the maker's upgrade page, and what happens to a package downloaded from
// it. The page is the configured host (nvx.ini, [Download] Host) followed
// by the upgrade page's path; with no host set, the window opens a small
// local page that says how to set it.
//
// A download is written beside its target under a temporary name and
// renamed when complete, so a download that fails (a full disk, a lost
// connection) leaves no partial file. A zip archive is then offered for
// unpacking into the download folder, with the list of what it will write
// and a question before anything is replaced, and the start screen's
// versions are refreshed afterwards.
//
// The window lives in a library loaded when it is first shown; when no
// embedded browser can be loaded, the page opens in the desktop's browser.
#pragma once

#include <functional>
#include <string>

#include "download/FrmBrowser.h"
#include "download/Unpack.h"
#include "platform/AppConfig.h"
#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "ui/Dialogs.h"

namespace nvx::download {

class DownloadCenter : public BrowserEvents {
public:
    // What the download center uses of the world.
    struct Seams {
        platform::EventLoop& loop;
        ui::Dialogs& dialogs;
        platform::ProcessServices& process;
        platform::PathMap& paths;
        platform::AppConfig& config;
    };

    // packagesChanged runs after an archive has been unpacked into the
    // download folder (the start screen refreshes its versions).
    DownloadCenter(Seams seams, std::function<void()> packagesChanged);

    // The address the window opens when it loads.
    std::string HomeAddress;

    // The maker's upgrade page, or our local page when no host is set.
    std::string upgradePage();
    // The upgrade page on a host setting ("https://" when it names no scheme).
    static std::string pageOnHost(const std::string& host);
    // Folder for our own local pages (default: $XDG_STATE_HOME/nvx).
    std::string pageFolder;

    // The start screen's web button: loads and shows the window, or only
    // brings it to the front when it is loaded.
    void show();

    // Set by the windows: a browser for a fresh load of the window, or
    // nullptr when no embedded browser is available here.
    std::function<Browser*()> loadBrowser;
    // Set by the windows: render every window.
    std::function<void()> renderWindows;

    FrmBrowser& form() { return m_form; }
    bool loaded() const { return m_form.screen.loaded; }
    platform::Timer& timTimer() { return m_timTimer; }
    void timTimer_Timer();
    void Form_Resize();

    // BrowserEvents
    const FrmBrowser& model() const override { return m_form; }
    void tbToolBar_ButtonClick(const std::string& key) override;
    void cboAddress_Click() override;
    void cboAddress_KeyPress(int keyAscii) override;
    void brwWebBrowser_DocumentComplete() override;
    void Form_Unload() override;
    std::string downloadTarget(const std::string& suggestedName) override;
    std::string downloadStarted(const std::string& target) override;
    void downloadProgress(int64_t received, int64_t total) override;
    void downloadFinished(const DownloadEnd& end) override;
    void cmdCancelDownload_Click() override;
    void render() override;

    // Offers a downloaded archive for unpacking into the download folder
    // and refreshes the start screen's versions after it.
    void offerUnpack(const std::string& archiveHostPath);
    UnpackLimits unpackLimits;

private:
    void Form_Load();
    void navigateToAddressBox();
    void message(const std::string& text, ui::Icon icon, ui::Buttons buttons = ui::Buttons::OK);
    std::string notConfiguredPage();

    Seams m_seams;
    std::function<void()> m_packagesChanged;
    FrmBrowser m_form;
    Browser* m_browser = nullptr;
    platform::Timer m_timTimer;

    struct Running {
        bool active = false;
        std::string target, partial, name;
    } m_download;
};

}  // namespace nvx::download
