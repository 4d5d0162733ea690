// One run of the program: the seams it talks to the world through, every
// shared record, the service screen's six timers and every subsystem.
//
// Nothing here is global: the System is built once by main() (or by a
// test, on virtual time with scripted dialogs and in-memory ports) and
// passed to whoever needs it.
#pragma once

#include <functional>

#include "app/CommSettings.h"
#include "app/Lifecycle.h"
#include "app/SharedState.h"
#include "bivex/KermitTransfer.h"
#include "bivex/Wizard.h"
#include "dialup/Dialup.h"
#include "download/DownloadCenter.h"
#include "flash/Flasher.h"
#include "flash/Sequencer.h"
#include "inventory/FileSearch.h"
#include "inventory/Inventory.h"
#include "link/CommandChannel.h"
#include "link/Connection.h"
#include "link/Cycler.h"
#include "link/LinkState.h"
#include "platform/AppConfig.h"
#include "platform/EventLoop.h"
#include "platform/Kermit.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Serial.h"
#include "protocols/Backup.h"
#include "protocols/Restore.h"
#include "startscreen/PortMenu.h"
#include "startscreen/StartScreen.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/ServiceScreen.h"

namespace nvx::app {

// The seams. Each has a production implementation and a test one.
struct Services {
    platform::EventLoop& loop;
    ui::Dialogs& dialogs;
    platform::SerialLibrary& serial;
    platform::KermitLibrary& kermit;
    platform::ProfileFiles& profile;
    platform::PathMap& paths;
    platform::ProcessServices& process;
    platform::AppConfig& config;
};

// The service screen's timers (intervals in milliseconds).
struct Form1Timers {
    explicit Form1Timers(platform::EventLoop& loop)
        : Timer1(loop, "Timer1", 40),
          Timer3(loop, "Timer3", 150),
          Timer4(loop, "Timer4", 1000),
          Timer5(loop, "Timer5", 100),
          Timer6(loop, "Timer6", 1000),
          Timer7(loop, "Timer7", 5000) {}
    platform::Timer Timer1;  // reply watcher
    platform::Timer Timer3;  // reply collector
    platform::Timer Timer4;  // upgrade sequencer
    platform::Timer Timer5;  // record streaming
    platform::Timer Timer6;  // image dispatcher re-entry
    platform::Timer Timer7;  // flash initialisation
};

class System {
public:
    explicit System(Services services);
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    Services svc;

    // Shared records.
    CommSettings settings;
    link::LinkState link;
    SearchResults found;
    TransferFlags transfer_flags;
    ProtocolLists protocol_lists;
    ui::Form1Model form1;
    Form1Timers timers;

    // Subsystems, in the order they are built.
    Lifecycle lifecycle;
    dialup::Dialup dialup;
    link::Connection connection;
    link::CommandChannel channel;
    link::Cycler cycler;
    flash::Flasher flasher;
    flash::Sequencer sequencer;
    protocols::Backup backup;
    protocols::Restore restore;
    inventory::FileSearch search;
    inventory::Inventory inventory;
    startscreen::StartScreen startScreen;
    startscreen::PortMenu portMenu;
    bivex::KermitTransfer transfer;
    bivex::Wizard wizard;
    ui::ServiceScreen service;
    download::DownloadCenter download{*this};

    // Ending the program: every timer stops, and whoever drives the loop is
    // told (the Qt program quits; a test sees `ended`).
    bool ended = false;
    std::function<void()> onEnd;
    void endProgram();
};

}  // namespace nvx::app
