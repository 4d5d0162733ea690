// The Communications menu's port choice and the hand-off file comchk.txt.
//
// Choosing COMn closes the link, makes n the configured port, makes sure
// comchk.txt exists (COM2 empties it; the others keep what it holds),
// opens the port and confirms the choice. The file's presence means "a
// port has been chosen and opened": a port that fails to open removes it.
// Its content is the hand-off to the separate updater, written by
// Continue in the Helion form or the Quorva form:
//
//   Helion  "<port>,605" CR LF "AdvancedMode=0" CR LF CR LF
//   Quorva  "<port>,628" CR LF CR LF
#pragma once

#include <string>

#include "link/CommSettings.h"
#include "link/Connection.h"
#include "platform/Paths.h"
#include "platform/Result.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/StartScreenModel.h"

namespace nvx::startscreen {

class PortMenu {
public:
    // Ticks the chosen item in `main`'s menu, makes it `settings`' port,
    // reopens `connection` and says so on the service screen (`form1`).
    PortMenu(platform::PathMap& paths, ui::Dialogs& dialogs, ui::StartScreenModel& main,
             link::CommSettings& settings, ui::Form1Model& form1, link::Connection& connection)
        : m_paths(paths),
          m_dialogs(dialogs),
          m_main(main),
          m_settings(settings),
          m_form1(form1),
          m_connection(connection) {}

    // Click of "COM1" .. "COM4" (menu bar or pop-up), n = 1..4.
    void mnuCom_Click(int n);

    // Continue's two writes for the current port. A failure, with the
    // cause, when the file could not be written.
    platform::Result<void> writeHelionForm();
    platform::Result<void> writeQuorvaForm();

    static std::string helionForm(int port);
    static std::string quorvaForm(int port);
    static std::string confirmation(int port);

    // Host path of comchk.txt.
    std::string handOffPath() const;

private:
    platform::PathMap& m_paths;
    ui::Dialogs& m_dialogs;
    ui::StartScreenModel& m_main;
    link::CommSettings& m_settings;
    ui::Form1Model& m_form1;
    link::Connection& m_connection;
};

// File writes that report their cause. `mode`: Create keeps an existing
// file's content; Replace puts the new content in place whole (a temporary
// file renamed over the old one, which keeps its permissions).
enum class WriteMode { Create, Replace };
platform::Result<void> writeFileBytes(const std::string& hostPath, const std::string& bytes,
                                      WriteMode mode);

}  // namespace nvx::startscreen
