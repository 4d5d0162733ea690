#include "app/Lifecycle.h"

#include <filesystem>
#include <vector>

#include "app/Settings.h"
#include "app/System.h"
#include "link/Connection.h"
#include "platform/AppConfig.h"
#include "platform/Text.h"

namespace nvx::app {

void Lifecycle::Form1_Load() {
    auto& s = m_sys.settings;
    m_sys.link.FlashInitState = 1;
    LoadCommSettings(m_sys.svc.profile, s, [&] { m_sys.timers.Timer1.stop(); });
    // A settings file that is refused (too large, or not a file at all) is
    // named, and left alone: not read, and not written at the end.
    const std::pair<std::string, std::string> refused[] = {
        {m_sys.svc.profile.pathOf(kSettingsFile), m_sys.svc.profile.refusal(kSettingsFile)},
        {m_sys.svc.config.configFile(), m_sys.svc.config.refusal()}};
    m_settingsRefused = !refused[0].second.empty();
    for (const auto& [path, why] : refused) {
        if (why.empty()) continue;
        m_sys.svc.dialogs.message(platform::utf8ToCp1252(path) + " is not read: it " +
                                      platform::utf8ToCp1252(why) +
                                      ".  Its settings are not used, and the file is left as it "
                                      "is.",
                                  ui::Buttons::OK, ui::Icon::Exclamation);
    }
    m_sys.form1.connectatstart.checked = s.ConnectOnStart;
    m_sys.form1.saveonexit.checked = s.SaveOnExit;
    m_sys.form1.screen.loaded = true;
    m_sys.form1.screen.touch();

    if (s.ConnectOnStart) {
        if (s.TAPI_SELECT) {
            m_sys.dialup.restartTelephony();
        } else if (s.TAPI_CONNECTION_MODE == 1) {
            m_sys.connection.OpenDirectPort();
        } else {
            m_sys.svc.dialogs.message(
                "Invalid Connection Mode - Select another configuration from Settings Menu");
        }
    }

    m_sys.search.load();
    m_sys.form1.screen.visible = false;
    m_sys.startScreen.show();
    if (m_sys.ended) return;

    std::error_code ec;
    if (!std::filesystem::exists(m_sys.svc.paths.toHost(link::kHandOffFile), ec)) {
        m_sys.svc.dialogs.message(
            "You have not selected a serial port. Please select the serial port you are currently "
            "connected to "
            "from the COMMUNICATIONS menu.  If you are using a USB serial converter, check the "
            "converters "
            "diagnostic software for identification of which serial port to use.",
            ui::Buttons::OK, ui::Icon::Information, "No serial port selected..");
    }
}

void Lifecycle::closeLink() {
    if (m_sys.settings.TAPI_SELECT)
        m_sys.dialup.closeTelephony();
    else
        m_sys.svc.serial.ComClose(m_sys.settings.Port);
}

void Lifecycle::ShutDown(bool& /*cancel*/) {
    if (m_sys.ended) return;
    // The marker goes from drive C and from the install drive, where the
    // advanced mode writes it when the program was found on another drive.
    std::vector<std::string> markers = {m_sys.svc.paths.toHost(kAdvancedModeFile)};
    if (!m_sys.found.InstallDrive.empty())
        markers.push_back(m_sys.svc.paths.toHost(m_sys.found.InstallDrive +
                                                 "Program Files\\Norvane\\NVX\\advancedmode.txt"));
    for (const std::string& marker : markers) {
        std::error_code ec;
        if (std::filesystem::exists(marker, ec)) std::filesystem::remove(marker, ec);
    }
    m_sys.settings.ConnectOnStart = true;
    if (m_sys.settings.SaveOnExit) saveSettingsAtExit();
    closeLink();
    m_sys.transfer.unloadForm7();
    m_sys.search.unload();
    m_sys.endProgram();
}

void Lifecycle::saveSettingsAtExit() {
    // A file refused at start was named then and is kept as it is.
    if (m_settingsRefused) return;
    if (SaveCommSettings(m_sys.svc.profile, m_sys.settings) == 0) return;
    // The program ends anyway; the user learns that the settings did not
    // keep, and where they should have gone.
    m_sys.svc.dialogs.message("The communication settings could not be saved to " +
                                  platform::utf8ToCp1252(m_sys.svc.profile.pathOf(kSettingsFile)) +
                                  ". They will be as before when the program starts next.",
                              ui::Buttons::OK, ui::Icon::Exclamation);
}

void Lifecycle::exitcomm_Click() {
    if (m_sys.ended) return;
    if (m_sys.settings.SaveOnExit) saveSettingsAtExit();
    closeLink();
    m_sys.endProgram();
}

void Lifecycle::saveonexit_Click() {
    auto& item = m_sys.form1.saveonexit;
    item.checked = !item.checked;
    m_sys.form1.screen.touch();
    m_sys.settings.SaveOnExit = item.checked;
}

void Lifecycle::connectatstart_Click() {
    auto& item = m_sys.form1.connectatstart;
    item.checked = !item.checked;
    m_sys.form1.screen.touch();
    m_sys.settings.ConnectOnStart = item.checked;
}

}  // namespace nvx::app
