#include "ui/ServiceScreen.h"

#include "app/System.h"

namespace nvx::ui {

void ServiceScreen::show() {
    m_sys.form1.screen.loaded = true;
    m_sys.form1.screen.visible = true;
}

void ServiceScreen::hide() { m_sys.form1.screen.visible = false; }

void ServiceScreen::settings_Click() {
    auto& s = m_sys.settings;
    auto& w = settingsWindow;
    w.Option1.checked = s.TAPI_SELECT != 0;
    w.Option2.checked = !w.Option1.checked;
    w.Option3.checked = s.TAPI_CONNECTION_MODE == 1;
    w.Option4.checked = s.TAPI_CONNECTION_MODE == 2;
    w.Option5.checked = !w.Option3.checked && !w.Option4.checked;
    if (w.Option5.checked) s.TAPI_CONNECTION_MODE = 3;
    if (!s.TAPI_PHONE.empty()) w.Text1.text = s.TAPI_PHONE;
    w.screen.loaded = true;
    w.screen.visible = true;
}

void ServiceScreen::settingsOk_Click() {
    auto& s = m_sys.settings;
    auto& w = settingsWindow;
    s.TAPI_SELECT = w.Option1.checked ? 1 : 0;
    s.TAPI_CONNECTION_MODE = w.Option3.checked ? 1 : w.Option4.checked ? 2 : 3;
    s.TAPI_PHONE = w.Text1.text;
    w.screen.visible = false;
}

void ServiceScreen::settingsCancel_Click() { settingsWindow.screen.visible = false; }

void ServiceScreen::Command9_Click() {
    const auto answer =
        m_sys.svc.dialogs.inputBox({"Please enter new path!  (C:\\.....)", "", false, ""});
    const std::string path = answer.value_or("");
    m_sys.found.BivexFolder = path;
    m_sys.found.HelionFolder = path;
    m_sys.found.QuorvaFolder = path;
    m_sys.svc.dialogs.message("New default path is: " + path);
}

void ServiceScreen::transferItem_Click(const std::string& caption) {
    if (m_sys.transferWindows.open(caption)) {
        m_sys.timers.Timer1.stop();
        return;
    }
    std::string name = caption;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0)
        name.resize(name.size() - 3);
    m_sys.svc.dialogs.message(
        name +
            " is not available in this version of the program. Use Kermit Send or "
            "Kermit Receive instead.",
        Buttons::OK, Icon::Information);
    m_sys.timers.Timer1.stop();
}

}  // namespace nvx::ui
