#include "gui/BrowserLibrary.h"

#include <QDebug>
#include <QFileInfo>

#include "app/System.h"

namespace nvx::gui {

BrowserLibrary::BrowserLibrary(GuiHost& host, const QString& folder)
    : m_host(host), m_folder(folder) {
    auto& center = host.system().download;
    center.renderWindows = [&host] { host.syncAll(); };
    center.loadBrowser = [this] { return load(); };
}

BrowserLibrary::~BrowserLibrary() {
    auto& center = m_host.system().download;
    center.loadBrowser = nullptr;
    center.renderWindows = nullptr;
    // The window goes before the application does; the library stays
    // mapped until the process ends.
    if (m_window) m_host.remove(m_window);
    delete m_window;
}

download::Browser* BrowserLibrary::load() {
    if (!m_window && !m_failed) {
        const QString path = m_folder + "/" + kFileName;
        m_failed = true;
        if (!QFileInfo::exists(path)) return nullptr;  // built without the embedded browser
        m_library.setFileName(path);
        if (!m_library.load()) {
            qWarning("The download center's browser could not be loaded: %s",
                     qPrintable(m_library.errorString()));
            return nullptr;
        }
        auto create =
            reinterpret_cast<NvxCreateBrowserWindow>(m_library.resolve(NVX_BROWSER_ENTRY));
        if (!create) return nullptr;
        m_window = create(&m_host.system().download);
        if (!m_window) return nullptr;
        m_failed = false;
        m_host.add(m_window);
    }
    return m_window ? m_window->open() : nullptr;
}

}  // namespace nvx::gui
