// The start screen Main, the window an ordinary user works with: the model
// choice, the versions of the upgrade software on disk, Continue (which
// hands a Helion or Quorva update to the separate updater program and a
// Bivex update to the wizard), help, the About box Form2, the way into the
// service screen and the advanced mode, and the way out.
//
// Main and Form2 are plain state (ui/StartScreenModel.h); the Qt windows
// render them and forward the user's clicks to the handlers here.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "link/CommSettings.h"
#include "link/LinkState.h"
#include "platform/AppConfig.h"
#include "platform/EventLoop.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/Form1Model.h"
#include "ui/Navigation.h"
#include "ui/SharedState.h"
#include "ui/StartScreenModel.h"

namespace nvx::bivex {
class KermitTransfer;
class Wizard;
}  // namespace nvx::bivex
namespace nvx::download {
class DownloadCenter;
}
namespace nvx::inventory {
class FileSearch;
class Inventory;
}  // namespace nvx::inventory
namespace nvx::link {
class Connection;
}

namespace nvx::startscreen {

inline constexpr const char* kUpdaterProgram =
    "C:\\Program Files\\Norvane\\NVX\\NV Thermal Cycler Update Utility.exe";

using ui::kProgramTitle;
using Main = ui::StartScreenModel;
using Form2 = ui::AboutModel;
using ReadmeView = ui::ReadmeModel;

// A failure of OpenDocument: the shell's result in the numbering of the
// error table, with its description.
struct ShellError : std::runtime_error {
    ShellError(int32_t number, const std::string& description, const std::string& source)
        : std::runtime_error(description), number(number), source(source) {}
    int32_t number;
    std::string source;
};

class PortMenu;

class StartScreen : public ui::StartScreenCommands {
public:
    // What the start screen uses of the world.
    struct Seams {
        platform::EventLoop& loop;
        ui::Dialogs& dialogs;
        platform::PathMap& paths;
        platform::ProcessServices& process;
        platform::AppConfig& config;
    };
    // The records it reads and writes; `main` is its own window's model.
    struct Records {
        Main& main;
        ui::SearchResults& found;
        link::LinkState& link;
        link::CommSettings& settings;
        ui::TransferFlags& flags;
        ui::Form1Model& form1;
    };
    // The subsystems its load, Continue and buttons drive.
    struct Peers {
        inventory::Inventory& inventory;
        inventory::FileSearch& search;
        PortMenu& portMenu;
        bivex::KermitTransfer& transfer;
        bivex::Wizard& wizard;
        link::Connection& connection;
        download::DownloadCenter& download;
    };

    StartScreen(Seams seams, Records records, Peers peers, ui::Navigation& navigation);

    Main& model() { return m_main; }
    const Main& model() const { return m_main; }
    Form2& about() { return m_form2; }
    ReadmeView& readme() { return m_readme; }

    // Show the start screen; its load runs the first time.
    void show();
    void hide();
    bool loaded() const { return m_main.screen.loaded; }

    bool helionChosen() const { return m_main.optnHelion.checked; }
    bool quorvaChosen() const { return m_main.optnQuorva.checked; }
    // Sets the option buttons directly, as a test arranges a choice.
    void chooseModel(bool helion, bool quorva) {
        m_main.optnHelion.checked = helion;
        m_main.optnBivex.checked = false;
        m_main.optnQuorva.checked = quorva;
    }

    // Events of Main.
    void optnHelion_Click() override;
    void optnBivex_Click() override;
    void optnQuorva_Click() override;
    void cmdContinue_Click() override;
    void cmdExit_Click() override;
    void Form_Unload() override;
    void cmdHelp_Click() override;
    void mnuHelp_Click() override;
    void mnuAbout_Click() override;
    void mnuService_Click() override;
    void Command2_Click() override { mnuService_Click(); }
    void mnuAdvancedMode_Click() override;
    void Command1_Click() override;
    void Command3_Click() override;
    void mnuCom_Click(int n) override;
    void Form2_mnuExit_Click() override;

    // Starts the updater program and returns when it has ended.
    void LaunchUpdater();
    // Opens a document with the desktop's handler; throws ShellError.
    bool OpenDocument(const std::string& windowsPath, const std::string& operation);
    // The error of a shell result that is not a success.
    static ShellError shellError(int result);

    // Wrong service codes in a row that are answered at once; each one
    // after them waits this long before the prompt shows.
    static constexpr int kFreeCodeTries = 3;
    static constexpr int kWrongCodePauseMs = 5000;

private:
    void load();
    void choose(ui::Control& option);
    // Asks for the service code; true when it matches. An empty entry is a
    // wrong code when `emptyCounts`, else a cancel.
    bool askServiceCode(const ui::InputRequest& request, bool emptyCounts);
    bool help(const std::string& failureText);
    // Continue's OK for a Helion or Quorva: hide, close the port, run the updater, show.
    void handOverToUpdater();

    Seams m_svc;
    Main& m_main;
    ui::SearchResults& m_found;
    link::LinkState& m_link;
    link::CommSettings& m_settings;
    ui::TransferFlags& m_flags;
    ui::Form1Model& m_form1;
    Peers m_peers;
    ui::Navigation& m_nav;
    Form2 m_form2;
    ReadmeView m_readme;
    int m_wrongCodes = 0;
};

}  // namespace nvx::startscreen
