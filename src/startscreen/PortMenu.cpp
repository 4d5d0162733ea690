/*
 * Applies a port choice to the running link and maintains the file that hands the port to the
 * updater. A menu click closes the link, changes the settings, makes sure the file exists and
 * opens the port; later the two write methods fill that file from the port in the settings. They
 * all take its path from handOffPath, as does the start screen when it tests whether a port has
 * been chosen.
 */
#include "startscreen/PortMenu.h"

#include <cstring>
#include <filesystem>

#include "link/HandOff.h"
#include "platform/FileAccess.h"
#include "platform/HostPath.h"
#include "platform/Text.h"

namespace nvx::startscreen {

platform::Result<void> writeFileBytes(const std::string& hostPath, const std::string& bytes,
                                      WriteMode mode) {
    // Create leaves an existing file as it is. Replace writes a temporary
    // file beside it and renames it over the old one, so a reader (the
    // updater reads the hand-off file) sees the old content or the new,
    // never a part; the file keeps its permissions.
    std::string why;
    if (!platform::writeFileBytes(hostPath, bytes, mode == WriteMode::Replace, &why))
        return platform::failure(why);
    return {};
}

std::string PortMenu::helionForm(int port) { return link::handoff::helionForm(port); }

std::string PortMenu::quorvaForm(int port) { return link::handoff::quorvaForm(port); }

std::string PortMenu::confirmation(int port) {
    return "You have selected port: " + platform::signedText(port) +
           ".  This will be your default port until specified differently by you.  You will not "
           "need to select a "
           "port from this point on unless you wish to change the port you connect with.";
}

std::string PortMenu::handOffPath() const { return m_paths.toHost(link::kHandOffFile); }

void PortMenu::mnuCom_Click(int n) {
    auto& main = m_main;
    for (int i = 1; i <= 4; ++i) main.portItem(i)->checked = (i == n);
    main.screen.touch();

    // The old link is closed while the settings still hold its port number.
    m_connection.Command11_Click();
    m_settings.Port = n;
    m_settings.CablePort = n;
    m_form1.Label3.text = "Port " + std::to_string(n) + " is open..";
    m_form1.screen.touch();

    const std::string path = handOffPath();
    // A failure is reported but does not end the click: the port is still opened below.
    if (const auto written =
            writeFileBytes(path, "", n == 2 ? WriteMode::Replace : WriteMode::Create);
        !written) {
        m_dialogs.message(
            "The port choice could not be recorded: comchk.txt could not be created (" +
                platform::utf8ToCp1252(written.error()) +
                ").\r\n\r\nThe update cannot start until it can. Run nvx-install to lay out the "
                "program folder, "
                "or check the folder's permissions.",
            ui::Buttons::OK, ui::Icon::Critical);
    }

    // The file has to be in place before this call, because a port that fails to open removes it.
    // Its presence afterwards is what lets the confirmation appear.
    m_connection.OpenDirectPort();

    std::error_code ec;
    if (std::filesystem::exists(platform::fsPath(path), ec)) m_dialogs.message(confirmation(n));
}

platform::Result<void> PortMenu::writeHelionForm() {
    return writeFileBytes(handOffPath(), helionForm(m_settings.Port), WriteMode::Replace);
}

platform::Result<void> PortMenu::writeQuorvaForm() {
    const std::string path = handOffPath();
    std::error_code ec;
    // remove also returns false for a file that is not there, so existence is tested first and a
    // missing file is no failure. Should the write below then fail, no file is left and the start
    // screen takes the port as not chosen.
    if (std::filesystem::exists(platform::fsPath(path), ec) &&
        !std::filesystem::remove(platform::fsPath(path), ec))
        return platform::failure(path + ": " + ec.message());
    return writeFileBytes(path, quorvaForm(m_settings.Port), WriteMode::Replace);
}

}  // namespace nvx::startscreen
