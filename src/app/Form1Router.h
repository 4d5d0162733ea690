// The service screen's commands (ui::Form1Commands), each handed to the
// subsystem that carries it out: the link, the upgrade steps, the Kermit
// windows, the directory search, the start screen, the service screen's
// own commands and the program's life.
#pragma once

#include <string>

#include "ui/Form1Commands.h"

namespace nvx::flash {
// Declared by name only: a reference needs no complete type here, so users of the router do not
// pull in the peers' headers.
class UpgradeEngine;
}
namespace nvx::bivex {
class KermitTransfer;
}
namespace nvx::inventory {
class FileSearch;
}
namespace nvx::startscreen {
class StartScreen;
}
namespace nvx::ui {
class ServiceScreen;
}

namespace nvx::app {

class Lifecycle;

class Form1Router : public ui::Form1Commands {
public:
    // References to objects owned elsewhere, which must all outlive the router. None can be left
    // out, so the handlers call them without a check. A braced list fills them in the order
    // written here.
    struct Peers {
        flash::UpgradeEngine& engine;
        bivex::KermitTransfer& transfer;
        inventory::FileSearch& search;
        startscreen::StartScreen& startScreen;
        ui::ServiceScreen& service;
        Lifecycle& lifecycle;
    };
    // Copying Peers copies the references and not the subsystems, so a temporary Peers may be
    // passed.
    explicit Form1Router(Peers peers) : m_peers(peers) {}

    void Command1_Click() override;
    void Command3_Click() override;
    void Command4_Click() override;
    void Command11_Click() override;
    void Command19_Click() override;
    void Command6_Click() override;
    void Command7_Click() override;
    void cmdFileSearch_Click() override;
    void Command20_Click() override;
    void Command9_Click() override;
    void Command8_Click() override;
    void Command10_Click() override;
    void Command12_Click() override;
    void Command2_Click() override;
    void Command15_Click() override;
    void Command5_Click() override;
    void Command13_Click() override;
    void Command14_Click() override;
    void Command16_Click() override;
    void Command17_Click() override;
    void Command18_Click() override;

    void exitcomm_Click() override;
    void aboutcomm_Click() override;
    void Connect_Click() override;
    void settings_Click() override;
    void disconnect_Click() override;
    void ksend_Click() override;
    void kreceive_Click() override;
    void saveonexit_Click() override;
    void connectatstart_Click() override;
    // One handler serves the transfer items, and the caption is all it receives to tell them
    // apart.
    void transferItem_Click(const std::string& caption) override;

    void Exchange_KeyPress(int code) override;
    void Form_Unload() override;

private:
    // Reference members cannot be rebound, so a router keeps the same subsystems for its whole
    // life and cannot be assigned to.
    Peers m_peers;
};

}  // namespace nvx::app
