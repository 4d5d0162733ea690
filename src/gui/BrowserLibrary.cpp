#include "gui/BrowserLibrary.h"

#include <QtGui/qtguiglobal.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#if QT_CONFIG(opengl)
#include <QOpenGLContext>
#endif

#if QT_CONFIG(opengl)
// Qt's application-wide shared OpenGL context (exported by Qt GUI, declared
// only in its private headers).
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
#endif

namespace nvx::gui {

namespace {

#if QT_CONFIG(opengl)
// The browser engine draws in OpenGL contexts shared with the windows'.
// Qt makes the shared context at start when asked to, which loads the
// OpenGL driver (with a software renderer some 60 MB and a good part of the
// start-up time) for a window most runs never open; so it is made here,
// before the engine's library is loaded, as the engine expects to find it.
void shareOpenGlContexts() {
    if (qt_gl_global_share_context()) return;
    // Qt warns that the attribute belongs before the application is made;
    // the context made below is the one it would have made then.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& where, const QString& text) {
            if (!text.contains("AA_ShareOpenGLContexts") && previous) previous(type, where, text);
        });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
    static QOpenGLContext* context = nullptr;
    context = new QOpenGLContext;
    if (!context->create()) {
        delete context;  // the engine then draws without OpenGL
        context = nullptr;
        return;
    }
    qt_gl_set_global_share_context(context);
    // Gone while the application still has its display connection.
    qAddPostRoutine([] {
        qt_gl_set_global_share_context(nullptr);
        delete context;
        context = nullptr;
    });
}
#else
// A Qt without OpenGL: the engine draws without it.
void shareOpenGlContexts() {}
#endif

}  // namespace

BrowserLibrary::BrowserLibrary(GuiHost& host, download::DownloadCenter& center,
                               const QString& folder)
    : m_host(host), m_center(center), m_folder(folder) {
    center.renderWindows = [&host] { host.syncAll(); };
    center.loadBrowser = [this] { return load(); };
}

BrowserLibrary::~BrowserLibrary() {
    m_center.loadBrowser = nullptr;
    m_center.renderWindows = nullptr;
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
        shareOpenGlContexts();
        m_library.setFileName(path);
        if (!m_library.load()) {
            qWarning("The download center's browser could not be loaded: %s",
                     qPrintable(m_library.errorString()));
            return nullptr;
        }
        auto create =
            reinterpret_cast<NvxCreateBrowserWindow>(m_library.resolve(NVX_BROWSER_ENTRY));
        if (!create) return nullptr;
        m_window = create(&m_center);
        if (!m_window) return nullptr;
        m_failed = false;
        m_host.add(m_window);
    }
    return m_window ? m_window->open() : nullptr;
}

}  // namespace nvx::gui
