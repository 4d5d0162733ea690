#include "app/Lifecycle.h"

#include <filesystem>
#include <vector>

#include "app/Settings.h"
#include "bivex/KermitTransfer.h"
#include "flash/UpgradeEngine.h"
#include "inventory/FileSearch.h"
#include "link/Connection.h"
#include "platform/AppConfig.h"
#include "platform/Text.h"

namespace nvx::app {

void Lifecycle::Form1_Load() {
    auto& s = m_rec.settings;
    m_rec.link.FlashInitState = 1;
    LoadCommSettings(m_svc.profile, s, [&] { m_rec.timers.Timer1.stop(); });
    // A settings file that is refused (too large, or not a file at all) is
    // named, and left alone: not read, and not written at the end.
    const std::pair<std::string, std::string> refused[] = {
        {m_svc.profile.pathOf(kSettingsFile), m_svc.profile.refusal(kSettingsFile)},
        {m_svc.config.configFile(), m_svc.config.refusal()}};
    m_settingsRefused = !refused[0].second.empty();
    for (const auto& [path, why] : refused) {
        if (why.empty()) continue;
        m_svc.dialogs.message(platform::utf8ToCp1252(path) + " is not read: it " +
                                  platform::utf8ToCp1252(why) +
                                  ".  Its settings are not used, and the file is left as it "
                                  "is.",
                              ui::Buttons::OK, ui::Icon::Exclamation);
    }
    m_rec.form1.connectatstart.checked = s.ConnectOnStart;
    m_rec.form1.saveonexit.checked = s.SaveOnExit;
    m_rec.form1.screen.loaded = true;
    m_rec.form1.screen.touch();

    if (s.ConnectOnStart) {
        if (s.TAPI_SELECT) {
            m_peers.engine.dialup.restartTelephony();
        } else if (s.TAPI_CONNECTION_MODE == 1) {
            // A port that was never chosen (no hand-off file yet: a fresh
            // installation's default COM2) is not opened; the message below
            // asks for one instead of a failure on a port nobody picked.
            std::error_code ec;
            if (std::filesystem::exists(m_svc.paths.toHost(link::kHandOffFile), ec))
                m_peers.engine.connection.OpenDirectPort();
        } else {
            // The way out in the same box: a DIAL or AUTO_ANSWER left from an
            // earlier run comes back at every start until it is changed.
            m_svc.dialogs.message(
                "Invalid Connection Mode - Select another configuration from Settings Menu"
                "\r\n\r\nThe connection mode is " +
                std::string(s.TAPI_CONNECTION_MODE == 2 ? "AUTO_ANSWER" : "DIAL") +
                ", which is not used at start.  For the direct cable choose Options > Service "
                "on the start screen, then Control > Settings... on the service screen, and "
                "set the Connection mode to NULL_MODEM (direct cable).  The setting is "
                "TAPI_CONNECTION_MODE in " +
                platform::utf8ToCp1252(m_svc.profile.pathOf(kSettingsFile)) + ".");
        }
    }

    m_peers.search.load();
    m_rec.form1.screen.visible = false;
    m_peers.navigation.showStartScreen();
    if (m_peers.navigation.hasEnded()) return;

    std::error_code ec;
    if (!std::filesystem::exists(m_svc.paths.toHost(link::kHandOffFile), ec)) {
        m_svc.dialogs.message(
            "You have not selected a serial port. Please select the serial port you are currently "
            "connected to "
            "from the COMMUNICATIONS menu.  If you are using a USB serial converter, check the "
            "converters "
            "diagnostic software for identification of which serial port to use.",
            ui::Buttons::OK, ui::Icon::Information, "No serial port selected..");
    }
}

void Lifecycle::closeLink() {
    if (m_rec.settings.TAPI_SELECT)
        m_peers.engine.dialup.closeTelephony();
    else
        m_svc.serial.ComClose(m_rec.settings.Port);
}

void Lifecycle::ShutDown(bool& /*cancel*/) {
    if (m_peers.navigation.hasEnded()) return;
    // The marker goes from drive C and from the install drive, where the
    // advanced mode writes it when the program was found on another drive.
    std::vector<std::string> markers = {m_svc.paths.toHost(kAdvancedModeFile)};
    if (!m_rec.found.InstallDrive.empty())
        markers.push_back(m_svc.paths.toHost(m_rec.found.InstallDrive +
                                             "Program Files\\Norvane\\NVX\\advancedmode.txt"));
    for (const std::string& marker : markers) {
        std::error_code ec;
        if (std::filesystem::exists(marker, ec)) std::filesystem::remove(marker, ec);
    }
    m_rec.settings.ConnectOnStart = true;
    if (m_rec.settings.SaveOnExit) saveSettingsAtExit();
    closeLink();
    m_peers.transfer.unloadForm7();
    m_peers.search.unload();
    m_peers.navigation.endProgram();
}

void Lifecycle::saveSettingsAtExit() {
    // A file refused at start was named then and is kept as it is.
    if (m_settingsRefused) return;
    if (SaveCommSettings(m_svc.profile, m_rec.settings) == 0) return;
    // The program ends anyway; the user learns that the settings did not
    // keep, and where they should have gone.
    m_svc.dialogs.message("The communication settings could not be saved to " +
                              platform::utf8ToCp1252(m_svc.profile.pathOf(kSettingsFile)) +
                              ". They will be as before when the program starts next.",
                          ui::Buttons::OK, ui::Icon::Exclamation);
}

void Lifecycle::exitcomm_Click() {
    if (m_peers.navigation.hasEnded()) return;
    if (m_rec.settings.SaveOnExit) saveSettingsAtExit();
    closeLink();
    m_peers.navigation.endProgram();
}

void Lifecycle::saveonexit_Click() {
    auto& item = m_rec.form1.saveonexit;
    item.checked = !item.checked;
    m_rec.form1.screen.touch();
    m_rec.settings.SaveOnExit = item.checked;
}

void Lifecycle::connectatstart_Click() {
    auto& item = m_rec.form1.connectatstart;
    item.checked = !item.checked;
    m_rec.form1.screen.touch();
    m_rec.settings.ConnectOnStart = item.checked;
}

}  // namespace nvx::app
