#include "gui/GuiHost.h"

namespace nvx::gui {

GuiHost::GuiHost(app::System& sys) : m_sys(sys) {
    m_refresh.setInterval(50);
    connect(&m_refresh, &QTimer::timeout, this, [this] { syncAll(); });
    m_refresh.start();
}

void GuiHost::syncAll() {
    for (View* v : m_views) v->sync();
}

}  // namespace nvx::gui
