/*
 * Shows the upgrade page, in an embedded browser window where there is one and otherwise in the
 * desktop's browser, and looks after the files downloaded from it. A download passes through
 * downloadTarget, downloadStarted, downloadProgress and downloadFinished in that order, and a
 * finished zip archive goes on to offerUnpack. m_download holds the single running download; calls
 * about progress or an end are ignored while it is inactive. m_form is the state the window is
 * drawn from, so changes to it are followed by touch() or by a render.
 */
#include "download/DownloadCenter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "download/Unpack.h"
#include "inventory/FileSearch.h"
#include "platform/FileAccess.h"
#include "platform/HostPath.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace nvx::download {

namespace {

// The list of refused names in offerUnpack is cut at the same number.
constexpr size_t kListedFiles = 25;  // the unpack question lists at most these

// Strips blanks and tabs only. Text made of nothing else gives an empty string; the test on b is
// needed because substr would throw on npos.
std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The length test comes first because size() - 4 would wrap round for a shorter name. Case does
// not matter: "PACK.ZIP" counts as well.
bool endsWithZip(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".zip";
}

// Works character by character from the input, so an "&" it has just written is not escaped a
// second time: "a<b" becomes "a&lt;b".
std::string htmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Escapes byte by byte, so a blank becomes %20 and a letter of two UTF-8 bytes becomes two
// escapes. The bytes are taken as unsigned because a negative value would give a wrong index into
// `hex`.
std::string fileUrl(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Kilobytes are rounded up, so a single byte shows as "1 KB" and only an empty file as "0 KB".
// From 1048576 bytes on it changes to megabytes with one decimal: 1572864 gives "1.5 MB".
std::string sizeText(int64_t bytes) {
    char buf[32];
    if (bytes >= 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    else
        std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
    return buf;
}

// The result is UTF-8; callers convert it to code page 1252 before putting it into a message.
std::string baseName(const std::string& hostPath) {
    return platform::utf8Path(platform::fsPath(hostPath).filename());
}

}  // namespace

DownloadCenter::DownloadCenter(Seams seams, std::function<void()> packagesChanged)
    : pageFolder(platform::userStateHome() + "/nvx"),
      m_seams(seams),
      m_packagesChanged(std::move(packagesChanged)),
      m_timTimer(seams.loop, "timTimer", 5) {
    // The callback captures `this`, so the object must stay where it was built. The timer is
    // started by each navigation and stops itself.
    m_timTimer.setOnTick([this] { timTimer_Timer(); });
}

std::string DownloadCenter::pageOnHost(const std::string& host) {
    std::string h = trimmed(host);
    // A host that names its own scheme keeps it. Trailing slashes are removed afterwards, so a
    // host entered with or without them leads to the same address.
    if (h.find("://") == std::string::npos) h = "https://" + h;
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + kUpgradePagePath;
}

// The setting is read on each call, so an edited host is picked up without a restart. With no host
// set, this call also writes the help page to disk.
std::string DownloadCenter::upgradePage() {
    const std::string host = m_seams.config.get("Download", "Host");
    return host.empty() ? notConfiguredPage() : pageOnHost(host);
}

// The page is written again each time because it quotes the path of the configuration file. That
// path is escaped, since a folder name may contain "&" or "<".
std::string DownloadCenter::notConfiguredPage() {
    const std::string path = pageFolder + "/download-center.html";
    const std::string ini = htmlEscaped(m_seams.config.configFile());
    std::error_code ec;
    fs::create_directories(platform::fsPath(pageFolder), ec);
    std::ofstream out(platform::fsPath(path), std::ios::binary | std::ios::trunc);
    out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<title>Download center not configured</title>\n"
           "<style>body{font-family:sans-serif;margin:2em;color:#142f5c}"
           "pre,code{background:#eef2f7;padding:2px 4px}pre{padding:8px}</style></head>\n<body>\n"
           "<h1>The download center's address is not set</h1>\n"
           "<p>The upgrade packages are downloaded from the maker's web server, and no server is "
           "set on this "
           "computer yet.</p>\n"
           "<p>Set the server's host in <code>"
        << ini
        << "</code>, section <code>[Download]</code>, key <code>Host</code>, for example:</p>\n"
           "<pre>[Download]\nHost=https://downloads.example.com</pre>\n"
           "<p>The upgrade page is the host followed by <code>"
        << kUpgradePagePath
        << "</code>. Without a scheme, <code>https://</code> is used; write <code>http://</code> "
           "in front of the "
           "host for a server without encryption.</p>\n"
           "<p>Then close this window and press DOWNLOAD again.</p>\n</body></html>\n";
    // The stream is closed when the function returns, so the text has been flushed to the file
    // before a caller can navigate to it.
    return fileUrl(path);
}

// Renders first so that the window behind the dialog already shows the state that was set just
// before, such as "download failed".
void DownloadCenter::message(const std::string& text, ui::Icon icon, ui::Buttons buttons) {
    render();
    m_seams.dialogs.message(text, buttons, icon, kCaption);
}

void DownloadCenter::render() {
    if (renderWindows) renderWindows();
}

// ------------------------------------------------------------ the window

void DownloadCenter::show() {
    // An open window is not loaded again, which keeps its page and any download status. The raised
    // counter goes up instead, as a sign to the view.
    if (m_form.screen.loaded) {
        m_form.screen.visible = true;
        ++m_form.raised;
        m_form.screen.touch();
        return;
    }
    // An unset loadBrowser and one that returns null mean the same thing: there is no embedded
    // browser, and the desktop's is tried.
    m_browser = loadBrowser ? loadBrowser() : nullptr;
    if (m_browser) {
        Form_Load();
        return;
    }
    // No embedded browser here: the desktop's browser shows the page.
    if (HomeAddress.empty()) return;
    // Results up to 32 mean failure, the convention known from ShellExecute. HomeAddress is kept
    // in code page 1252 and converted for the call.
    if (m_seams.process.openAddress(platform::cp1252ToUtf8(HomeAddress)) <= 32)
        message(
            "The download center cannot be shown: no web browser could be started on this "
            "computer.  Open " +
                HomeAddress + " in a web browser to download the upgrade packages.",
            ui::Icon::Information);
}

void DownloadCenter::Form_Load() {
    // A fresh load: the design's controls, the counters the view follows kept.
    const uint64_t centred = m_form.centred, raised = m_form.raised;
    // The download status in m_form is reset along with the controls, whereas m_download is not
    // part of the form and stays as it is.
    m_form = FrmBrowser{};
    m_form.centred = centred;
    m_form.raised = raised;
    m_form.screen.loaded = true;

    ++m_form.centred;
    m_form.screen.visible = true;
    Form_Resize();
    // Takes out toolbar buttons 2 to 6, counted from 1, and keeps the first. Going downwards keeps
    // the remaining positions valid: button 6 is index 5, and removing it does not move index 4.
    // The size test allows for a shorter toolbar.
    for (size_t button = 6; button >= 2; --button)
        if (m_form.tbToolBar.size() >= button)
            m_form.tbToolBar.erase(m_form.tbToolBar.begin() + (button - 1));
    m_form.cboAddress.locked = true;
    m_form.cboAddress.left = 50;
    m_form.cboAddress.top = FrmBrowser::kLblTop + FrmBrowser::kLblHeight + 15;
    // Without an address the window still opens, but nothing is loaded and the timer stays off.
    if (!HomeAddress.empty()) {
        m_form.cboAddress.text = HomeAddress;
        m_form.cboAddress.items.push_back(HomeAddress);
        m_timTimer.start();
        m_browser->navigate(HomeAddress);
    }
    m_form.screen.touch();
}

void DownloadCenter::Form_Resize() {
    m_form.cboAddress.width = FrmBrowser::kInnerWidthTwips - 4000;
    m_form.brwWebBrowser.width = FrmBrowser::kInnerWidthTwips - 100;
    ++m_form.centred;
    m_form.screen.touch();
}

// Polls the browser while a page loads. When it is no longer busy the timer stops and the working
// caption remains until DocumentComplete puts the page's name there.
void DownloadCenter::timTimer_Timer() {
    if (m_browser && m_browser->busy()) {
        m_form.screen.caption = kWorkingCaption;
        m_form.screen.touch();
    } else {
        m_timTimer.stop();
    }
}

void DownloadCenter::brwWebBrowser_DocumentComplete() {
    // The browser pointer is cleared on unload, so an event that arrives late has nothing to ask.
    if (!m_browser) return;
    m_form.screen.caption = m_browser->locationName();
    m_form.screen.touch();
}

void DownloadCenter::tbToolBar_ButtonClick(const std::string& key) {
    // Going back without an earlier page fails, and that is ignored.
    if (key == "Back" && m_browser) m_browser->goBack();
}

void DownloadCenter::navigateToAddressBox() {
    if (!m_browser) return;
    // The timer has stopped itself after the previous page, so each new navigation has to start it
    // again.
    m_timTimer.start();
    m_browser->navigate(m_form.cboAddress.text);
}

void DownloadCenter::cboAddress_Click() { navigateToAddressBox(); }

void DownloadCenter::cboAddress_KeyPress(int keyAscii) {
    if (keyAscii == 13) navigateToAddressBox();
}

void DownloadCenter::Form_Unload() {
    // The address is worked out again on closing, ready for the next show(). This is what lets the
    // help page tell the user to set the host, close the window and press DOWNLOAD again.
    HomeAddress = upgradePage();
    m_timTimer.stop();
    m_browser = nullptr;
    m_form.screen.loaded = false;
    m_form.screen.visible = false;
    m_form.screen.touch();
}

// ------------------------------------------------------------ downloads

std::string DownloadCenter::downloadTarget(const std::string& suggestedName) {
    // There is room for one download only. An empty result, here and below, means that no download
    // may start.
    if (m_download.active) {
        message("A download is under way.  Wait until it has ended, then start the next one.",
                ui::Icon::Information);
        return {};
    }
    // Only the last part of the suggested name is used, without leading dots: "../../pack.zip"
    // gives "pack.zip" and ".hidden" gives "hidden". A name that is empty after this, such as
    // "..", becomes "download".
    std::string name = platform::utf8Path(platform::fsPath(suggestedName).filename());
    while (!name.empty() && name.front() == '.') name.erase(name.begin());
    if (name.empty()) name = "download";
    const std::string folder = m_seams.paths.toHost(inventory::kDownloadFolder);
    std::error_code ec;
    // A folder that already exists is no error; ec is set only when it could not be made.
    fs::create_directories(platform::fsPath(folder), ec);
    if (ec) {
        message("The download folder " + std::string(inventory::kDownloadFolder) +
                    " cannot be made (" + platform::utf8ToCp1252(ec.message()) +
                    ").  Nothing was downloaded.",
                ui::Icon::Critical);
        return {};
    }
    return folder + "/" + name;
}

std::string DownloadCenter::downloadStarted(const std::string& target) {
    const std::string name = platform::utf8ToCp1252(baseName(target));
    // The browser writes to "pack.zip.part", and the file gets its real name only after a complete
    // download. An interrupted one therefore never appears under the name of a finished package.
    const std::string partial = target + ".part";
    std::error_code gone;
    std::filesystem::remove(platform::fsPath(partial), gone);  // left by a run that ended abruptly
    // The browser does not say when it cannot write its file (it waits at
    // 0 % for ever): find out here, before it starts.
    std::string why;
    if (!platform::canCreateFile(partial, &why)) {
        // The -1 stands for no percentage. m_download has not been set at this point, so the
        // failed attempt does not block the next one.
        m_form.download = {true, name + ": download failed", -1, false};
        m_form.screen.touch();
        message(
            "The download of " + name + " cannot be saved in " +
                platform::utf8ToCp1252(platform::utf8Path(platform::fsPath(target).parent_path())) +
                " (" + platform::utf8ToCp1252(why) + ").  Nothing was downloaded.",
            ui::Icon::Critical);
        return {};
    }
    // From here on progress and end calls are accepted. The name is stored in code page 1252,
    // while both paths stay host paths.
    m_download = {true, target, partial, name};
    m_form.download = {true, "Downloading " + m_download.name + " ...", -1, true};
    m_form.screen.touch();
    return m_download.partial;
}

void DownloadCenter::cmdCancelDownload_Click() {
    if (!m_download.active) return;
    // If the browser answers with an end call of its own, at once or later, only the first one
    // counts, because downloadFinished returns when no download is active.
    if (m_browser) m_browser->cancelDownload();
    // Whatever the browser does about it, this download is over.
    downloadFinished({DownloadEnd::Kind::Cancelled, ""});
}

void DownloadCenter::downloadProgress(int64_t received, int64_t total) {
    if (!m_download.active) return;
    // Some servers do not state a size; total is then not positive, and only the amount received
    // is shown. With 3145728 of 4194304 bytes the text reads "75 % of 4.0 MB". The division rounds
    // down, so 100 appears only when everything has arrived.
    if (total > 0) {
        const int percent = static_cast<int>(received * 100 / total);
        m_form.download = {true,
                           "Downloading " + m_download.name + ": " + std::to_string(percent) +
                               " % of " + sizeText(total),
                           percent, true};
    } else {
        m_form.download = {true, "Downloading " + m_download.name + ": " + sizeText(received), -1,
                           true};
    }
    m_form.screen.touch();
}

void DownloadCenter::downloadFinished(const DownloadEnd& end) {
    if (!m_download.active) return;
    // A copy is taken and m_download cleared before any dialog opens, so a repeated end call finds
    // nothing to finish and a new download can be accepted.
    const Running d = m_download;
    m_download = {};
    using Kind = DownloadEnd::Kind;
    // Failure and cancel both remove the partial file and show their status, but a cancel gets no
    // message because the user asked for it.
    if (end.kind != Kind::Completed) {
        std::error_code gone;
        std::filesystem::remove(d.partial, gone);
        m_form.download = {
            true, d.name + ": download " + (end.kind == Kind::Cancelled ? "cancelled" : "failed"),
            -1};
        m_form.screen.touch();
        std::string cause;
        switch (end.kind) {
            case Kind::DiskFull:
                cause = "the disk is full";
                break;
            case Kind::ConnectionLost:
                cause = "the connection to the server was lost";
                break;
            case Kind::Failed:
                cause = end.reason.empty() ? std::string("the browser gave no reason") : end.reason;
                break;
            case Kind::Completed:
            case Kind::Cancelled:
                break;
        }
        if (end.kind != Kind::Cancelled)
            message("The download of " + d.name + " failed: " + cause +
                        ".  The partial file has been removed; please download it again.",
                    ui::Icon::Critical);
        return;
    }
    std::error_code renamed;
    // Both names are in the same folder. An older file with the target's name is replaced by the
    // rename.
    std::filesystem::rename(d.partial, d.target, renamed);
    if (renamed) {
        const std::string why = platform::utf8ToCp1252(renamed.message());
        // A file that cannot take its final name is removed like any failed download, so no
        // ".part" file is left for the user to puzzle over.
        std::error_code gone;
        std::filesystem::remove(d.partial, gone);
        m_form.download = {true, d.name + ": download failed", -1};
        message("The download of " + d.name + " could not be saved (" + why + ").",
                ui::Icon::Critical);
        return;
    }
    m_form.download = {true, d.name + " downloaded", 100};
    m_form.screen.touch();
    if (endsWithZip(d.target)) offerUnpack(d.target);
}

void DownloadCenter::offerUnpack(const std::string& archiveHostPath) {
    const std::string name = platform::utf8ToCp1252(baseName(archiveHostPath));
    const std::string folder = inventory::kDownloadFolder;
    // The plan covers the whole archive before unpack() is called. The checks below run in order
    // and each one ends the matter: unreadable, refused names, too large, no files.
    const UnpackPlan plan = planUnpack(archiveHostPath, folder, m_seams.paths, unpackLimits);
    if (!plan.readable) {
        message(name + " is not a zip archive that can be read (" +
                    platform::utf8ToCp1252(plan.error) + ").  Nothing was unpacked.",
                ui::Icon::Critical);
        return;
    }
    // One refused name is enough to turn down the whole archive; the other files are not unpacked
    // on their own.
    if (!plan.refused.empty()) {
        std::string list;
        for (size_t i = 0; i < plan.refused.size() && i < kListedFiles; ++i)
            list += "\n    " + platform::utf8ToCp1252(plan.refused[i]);
        message(name +
                    " is not unpacked: it holds names that would be written outside the download "
                    "folder, "
                    "or links:" +
                    list + "\n\nNothing was written.",
                ui::Icon::Critical);
        return;
    }
    // tooLarge is the reason in words, and it is empty when the archive keeps within unpackLimits.
    if (!plan.tooLarge.empty()) {
        message(name + " is not unpacked: " + platform::utf8ToCp1252(plan.tooLarge) +
                    ".\n\nNothing was written.",
                ui::Icon::Critical);
        return;
    }
    if (plan.files.empty()) {
        message(name + " holds no files.  Nothing was unpacked.", ui::Icon::Information);
        return;
    }
    std::string list;
    for (size_t i = 0; i < plan.files.size() && i < kListedFiles; ++i)
        list += "\n    " + plan.files[i].name +
                (plan.files[i].replaces ? "    (replaces the file there)" : "");
    // With 30 files the list names 25 and ends with "... and 5 more", while the count in the
    // question still says 30.
    if (plan.files.size() > kListedFiles)
        list += "\n    ... and " + std::to_string(plan.files.size() - kListedFiles) + " more";
    const size_t replacing = plan.replacing();
    std::string question = "Unpack " + name + " into the download folder " + folder +
                           " ?\n\nIt writes " + std::to_string(plan.files.size()) +
                           (plan.files.size() == 1 ? " file:" : " files:") + list + "\n\n";
    if (replacing > 0)
        question += std::to_string(replacing) + (replacing == 1 ? " file is" : " files are") +
                    " already there and will be replaced.  Unpack and replace?";
    else
        question += "Unpack now?";
    // This dialog needs the user's answer, which message() does not return, so the render that
    // message() would do is done here.
    render();
    if (m_seams.dialogs.message(question, ui::Buttons::YesNo, ui::Icon::Question, kCaption) !=
        ui::Answer::Yes)
        return;
    // Works from the same plan the question was built from, so what the user agreed to is what is
    // handed over.
    const UnpackResult r = unpack(archiveHostPath, plan);
    // Files written before the error are not taken back here; the message gives their number so
    // that the user knows the folder has changed.
    if (!r.ok) {
        message(name + " could not be unpacked (" + platform::utf8ToCp1252(r.error) + ").  " +
                    (r.written == 0 ? "No file in the download folder was changed."
                                    : std::to_string(r.written) + " of its files were written."),
                ui::Icon::Critical);
        return;
    }
    m_form.download = {
        true,
        name + " unpacked: " + std::to_string(r.written) + (r.written == 1 ? " file" : " files"),
        100};
    m_form.screen.touch();
    render();
    // Called last and only after a complete unpack, when the new files are in place for whoever
    // looks for packages.
    if (m_packagesChanged) m_packagesChanged();
}

}  // namespace nvx::download
