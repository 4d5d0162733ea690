// The life of the program: the start-up sequence run by loading the
// service screen, the two ways of ending (ShutDown and the Exit command),
// and the Options menu's two toggles.
#pragma once

#include "link/CommSettings.h"
#include "link/Line.h"
#include "link/LinkState.h"
#include "platform/AppConfig.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Serial.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/Navigation.h"
#include "ui/SharedState.h"

namespace nvx::flash {
class UpgradeEngine;
}
namespace nvx::inventory {
class FileSearch;
}
namespace nvx::bivex {
class KermitTransfer;
}

namespace nvx::app {

inline constexpr const char* kAdvancedModeFile =
    "C:\\Program Files\\Norvane\\NVX\\advancedmode.txt";

class Lifecycle {
public:
    // The seams the start-up and the ending read and write through.
    struct Seams {
        ui::Dialogs& dialogs;
        platform::ProfileFiles& profile;
        platform::AppConfig& config;
        platform::PathMap& paths;
        platform::SerialLibrary& serial;
    };
    // The records they fill and read.
    struct Records {
        link::CommSettings& settings;
        link::LinkState& link;
        link::Timers& timers;
        ui::Form1Model& form1;
        const ui::SearchResults& found;
    };
    // What they start and stop: the link, the directory search, the Kermit
    // windows, and the program around them (the start screen, the end).
    struct Peers {
        flash::UpgradeEngine& engine;
        inventory::FileSearch& search;
        bivex::KermitTransfer& transfer;
        ui::Navigation& navigation;
    };
    Lifecycle(Seams seams, Records records, Peers peers)
        : m_svc(seams), m_rec(records), m_peers(peers) {}

    // Loading Form1: settings, optional connect, the hidden windows, Main,
    // and the warning when no port has been chosen yet.
    void Form1_Load();
    // Ends the program; `cancel` is the unload event's flag (never set).
    void ShutDown(bool& cancel);
    void ShutDown() {
        bool cancel = false;
        ShutDown(cancel);
    }
    void exitcomm_Click();
    void saveonexit_Click();
    void connectatstart_Click();

private:
    void closeLink();
    // Saves CCOMM.INI and tells the user when it could not be written.
    void saveSettingsAtExit();
    Seams m_svc;
    Records m_rec;
    Peers m_peers;
    bool m_settingsRefused = false;  // CCOMM.INI was refused at start: never written
};

}  // namespace nvx::app
