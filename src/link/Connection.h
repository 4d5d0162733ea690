// Opening and closing the link to the cycler: ConnectLink with its dispatch
// over the connection modes, the direct-cable open OpenDirectPort, the close
// routine closeconnection, and the service screen's port buttons and menu
// items around them.
#pragma once

#include <string>

#include "link/HandOff.h"
#include "link/Line.h"

namespace nvx::link {

// The dial-up modes, as opening and closing the link use them.
class Dialer {
public:
    virtual ~Dialer() = default;
    // Each returns true when the link is up (port open and set up).
    virtual bool TapiAutoAnswer() = 0;
    virtual bool TapiDial() = 0;
    virtual bool ModemAutoAnswer() = 0;
    virtual bool ModemDial() = 0;
    // The telephony service: end any call on the device, shut down, start again.
    virtual void restartTelephony() = 0;
    virtual void closeTelephony() = 0;
};

class Connection {
public:
    Connection(const Line& line, Dialer& dialer)
        : m_line(line), m_terminal(line.host.serviceScreen()), m_dialer(dialer) {}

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
    Line m_line;
    ServiceTerminal& m_terminal;
    Dialer& m_dialer;
};

}  // namespace nvx::link
