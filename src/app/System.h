// One run of the program: the seams it talks to the world through, every
// shared record, the service screen's six timers and every subsystem.
//
// Nothing here is global: the System is built once by main() (or by a
// test, on virtual time with scripted dialogs and in-memory ports) and
// passed to whoever needs it.
#pragma once

#include <functional>

#include "app/CommSettings.h"
#include "app/Form1Router.h"
#include "app/Lifecycle.h"
#include "app/SharedState.h"
#include "bivex/KermitTransfer.h"
#include "bivex/Wizard.h"
#include "download/DownloadCenter.h"
#include "flash/UpgradeEngine.h"
#include "inventory/FileSearch.h"
#include "inventory/Inventory.h"
#include "link/Line.h"
#include "link/LinkState.h"
#include "platform/AppConfig.h"
#include "platform/EventLoop.h"
#include "platform/Kermit.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Serial.h"
#include "startscreen/PortMenu.h"
#include "startscreen/StartScreen.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/Navigation.h"
#include "ui/ServiceScreen.h"
#include "ui/StartScreenModel.h"
#include "ui/TransferWindow.h"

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

// The service screen's timers.
using Form1Timers = link::Timers;

class System : public link::DialogHost, public ui::Navigation {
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
    ui::StartScreenModel start_model;
    Form1Timers timers;

    // Subsystems, in the order they are built. The upgrade engine (link,
    // flash, protocols, dialup) is built over its own Line; its subsystems
    // keep their names here.
    Lifecycle lifecycle;
    flash::UpgradeEngine engine;
    dialup::Dialup& dialup = engine.dialup;
    link::Connection& connection = engine.connection;
    link::CommandChannel& channel = engine.channel;
    link::Cycler& cycler = engine.cycler;
    flash::Flasher& flasher = engine.flasher;
    flash::Sequencer& sequencer = engine.sequencer;
    protocols::Backup& backup = engine.backup;
    protocols::Restore& restore = engine.restore;
    inventory::FileSearch search;
    inventory::Inventory inventory;
    startscreen::StartScreen startScreen;
    startscreen::PortMenu portMenu;
    bivex::KermitTransfer transfer;
    bivex::Wizard wizard;
    ui::ServiceScreen service;
    // The Transfers menu's windows and the transfers they run.
    ui::TransferWindows transferWindows{
        {svc.loop, svc.dialogs, svc.serial, svc.kermit, svc.paths, settings, timers}};
    download::DownloadCenter download{{svc.loop, svc.dialogs, svc.process, svc.paths, svc.config},
                                      [this] { inventory.Refresh(); }};
    // What the service screen's buttons and menus do.
    Form1Router form1Commands{{engine, transfer, search, startScreen, service, lifecycle}};

    // Ending the program: every timer stops, and whoever drives the loop is
    // told (the Qt program quits; a test sees `ended`).
    bool ended = false;
    std::function<void()> onEnd;

    // What the upgrade engine asks of the screens.
    std::optional<link::Model> modelChosen() const override;
    void showStartScreen() override;
    void hideServiceScreen() override;
    // What the screens ask of each other.
    bool startScreenVisible() const override;
    void showServiceScreen() override;
    void shutDown() override;
    void endProgram() override;
    bool hasEnded() const override { return ended; }
    ui::Form1Model& serviceScreen() override { return form1; }
    bool zmodemReceiveStarted() override;
};

}  // namespace nvx::app
