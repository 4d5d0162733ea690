// Opening and closing the link to the cycler: ConnectLink with its dispatch
// over the connection modes, the direct-cable open OpenDirectPort, the close
// routine closeconnection, and the service screen's port buttons and menu
// items around them.
#pragma once

#include <string>

#include "link/HandOff.h"

namespace nvx::flash {
class UpgradeEngine;
}

namespace nvx::link {

class Connection {
public:
    explicit Connection(flash::UpgradeEngine& up) : m_up(up) {}

    // True when the link is open afterwards (a failure has been shown).
    bool ConnectLink();
    bool OpenDirectPort();
    void closeconnection();
    void disconnect_Click();  // "&Disconnect "
    void Command1_Click();    // "Open Com"
    void Command3_Click();    // "Close Com"
    void Command11_Click();   // "CloseCommNoMSG"

    // The link set-up steps shared with the modem modes.
    void linkSetUp();
    // "Port 2 is closed", "Port-1 is closed".
    static std::string closedText(int port);
    // Speed code handed to ComOpen.
    static int speedCode(int speed);
    // Enable the exchange boxes and the Transfers menu items.
    void connectedControls();

private:
    flash::UpgradeEngine& m_up;
};

}  // namespace nvx::link
