// The boundary between the program and the download center's window,
// which is built into a library of its own (nvx_browser.so) and loaded when
// the window is first shown, so that starting the program does not load
// the embedded browser.
//
// The library calls nothing of the program directly: it receives the core's
// BrowserEvents and answers with a window that is a View (rendered with the
// others) and hands out a Browser for each load of the window. Both sides
// only call virtual functions across the boundary.
#pragma once

#include "download/FrmBrowser.h"
#include "gui/GuiHost.h"

namespace nvx::gui {

class BrowserWindowPlugin : public View {
public:
    // A browser for a fresh load of the window: a new page, no history.
    virtual download::Browser* open() = 0;
};

}  // namespace nvx::gui

// The library's one exported function.
#define NVX_BROWSER_ENTRY "nvx_create_browser_window"
extern "C" {
typedef nvx::gui::BrowserWindowPlugin* (*NvxCreateBrowserWindow)(
    nvx::download::BrowserEvents* events);
}
