// Loads the download center's window from its library when the start
// screen's web button first asks for it. When the library is missing (the
// program was built without Qt WebEngine) or cannot be loaded, the download
// center opens its page in the desktop's browser instead.
#pragma once

#include <QLibrary>
#include <QString>

#include "download/DownloadCenter.h"
#include "gui/BrowserPlugin.h"

namespace nvx::gui {

class BrowserLibrary {
public:
    // The window of `center`; `folder` holds the library (the program's own
    // folder, or the build folder for tests).
    BrowserLibrary(GuiHost& host, download::DownloadCenter& center, const QString& folder);
    ~BrowserLibrary();
    BrowserLibrary(const BrowserLibrary&) = delete;
    BrowserLibrary& operator=(const BrowserLibrary&) = delete;

#ifdef Q_OS_WIN
    static constexpr const char* kFileName = "nvx_browser.dll";
#else
    static constexpr const char* kFileName = "nvx_browser.so";
#endif
    // The window, once loaded (nullptr before).
    BrowserWindowPlugin* window() const { return m_window; }

private:
    download::Browser* load();

    GuiHost& m_host;
    download::DownloadCenter& m_center;
    QString m_folder;
    QLibrary m_library;
    bool m_failed = false;
    BrowserWindowPlugin* m_window = nullptr;
};

}  // namespace nvx::gui
