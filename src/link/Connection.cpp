/*
 * Brings the cycler's port up and down and keeps the service screen in step with it. ConnectLink
 * passes a request to the telephony, modem or direct-cable route; the direct route opens the port,
 * applies timeouts, flow control, security and Kermit options, then enables the exchange boxes and
 * transfer items. Closing takes the controls away first and the port last. The routes share
 * settings.Port, which a connection attempt may change, so Command1_Click reads it only after the
 * attempt and words the label from it.
 */
#include "link/Connection.h"

#include <filesystem>

#include "platform/HostPath.h"
#include "platform/Text.h"

namespace nvx::link {

std::string Connection::closedText(int port) {
    // No space stands after "Port" because signedText supplies the sign's place: a blank for 2, a
    // minus for -1.
    return "Port" + platform::signedText(port) + " is closed";
}

int Connection::speedCode(int speed) {
    // Only these two speeds are swapped for the serial layer's codes; 9600, say, goes through as
    // 9600.
    if (speed == 128000) return platform::kSpeedCode128000;
    if (speed == 256000) return platform::kSpeedCode256000;
    return speed;
}

bool Connection::ConnectLink() {
    auto& s = m_line.settings;
    if (s.TAPI_SELECT) {
        m_dialer.restartTelephony();
        switch (s.TAPI_CONNECTION_MODE) {
            case 2:
                return m_dialer.TapiAutoAnswer();
            case 3:
                return m_dialer.TapiDial();
            // Telephony serves modes 2 and 3 only. In any other mode the user is told and no
            // connection is tried, though the service has already been restarted.
            default:
                m_line.host.report(
                    {link::Event::NullModemInTapi,
                     "You can not select a NULL MODEM Connection in TAPI Mode - Select another "
                     "configuration from "
                     "Settings Menu"});
                return false;
        }
    }
    // After a telephony connection Port holds the service's port or its
    // failure code; the cable and modem modes use the user's own port.
    if (s.Port < 1 || s.Port > 9) s.Port = s.CablePort;
    // The same mode numbers as above, but here any other value means the direct cable rather than
    // a refusal.
    switch (s.TAPI_CONNECTION_MODE) {
        case 2:
            return m_dialer.ModemAutoAnswer();
        case 3:
            return m_dialer.ModemDial();
        default:
            return OpenDirectPort();
    }
}

bool Connection::OpenDirectPort() {
    auto& s = m_line.settings;
    auto& serial = m_line.svc.serial;
    // Releases what an earlier open may have left on this port, so a second press of the open
    // button starts from a closed port.
    serial.ComClose(s.Port);
    const platform::PortResult opened =
        serial.open(s.Port, speedCode(s.Speed), s.DataBits, s.Parity, s.StopBits, 16384);
    if (!opened) {
        // The fixed first line, then what the system knows of the cause.
        std::string text = "Failure to Initialize Serial Port! Return code:" +
                           platform::signedText(platform::openCode(opened));
        if (!opened.message.empty()) text += "\r\n\r\n" + platform::utf8ToCp1252(opened.message);
        m_line.host.report({link::Event::PortOpenFailed, text});
        // The hand-off file names a port, so it must not outlive a failed open and be read as a
        // good choice. The error_code overloads keep a file system error from throwing here.
        std::error_code ec;
        const std::string handOff = m_line.svc.paths.toHost(kHandOffFile);
        if (std::filesystem::exists(platform::fsPath(handOff), ec))
            std::filesystem::remove(platform::fsPath(handOff), ec);
        return false;
    }
    serial.ComSetBackgroundTimeout(s.Port, 2);
    serial.ComSetWriteTimeout(s.Port, 5000);
    m_line.svc.loop.doEvents();
    serial.ComSetFlow(s.Port, s.FlowControl);
    linkSetUp();
    connectedControls();
    return true;
}

void Connection::linkSetUp() {
    auto& s = m_line.settings;
    auto& serial = m_line.svc.serial;
    serial.ComSetSecurity(s.Port, s.SECURITY_STATE ? 1 : 0);
    serial.ComSetCode(s.Port, s.SECURITY_CODE);
    m_line.svc.loop.doEvents();
    auto& k = m_line.svc.kermit;
    auto& state = m_line.TransferState;
    // Each call replaces TransferState, so what remains at the end is the result of the checksum
    // call.
    state = k.ComSetKermitImage(s.Port, s.K_Image ? 1 : 0);
    state = k.ComSetKermitQuote(s.Port, s.K_Quote8Bit);
    state = k.ComSetKermitWinsize(s.Port, s.K_Windows);
    // 94, the longest ordinary Kermit packet, is handed over as 0; other lengths go as they are,
    // 1024 as 1024.
    state = k.ComSetKermitLongsize(s.Port, s.K_PacketLength == 94 ? 0 : s.K_PacketLength);
    state = k.ComSetKermitChktype(s.Port, s.K_Checksum);
}

void Connection::connectedControls() {
    auto& f = m_terminal;
    f.Exchange.enabled = true;
    f.Exchange1.enabled = true;
    f.Exchange1.visible = true;
    f.forEachTransferItem([](platform::Control& c) { c.enabled = true; });
    f.screen.touch();
}

// TAPI_SELECT is read now, not when the link was opened, so it must still hold the value used then
// or the wrong side is closed. Timer1 stops before the port goes, so the watcher does not tick on
// a closed port.
void Connection::closeconnection() {
    auto& f = m_terminal;
    f.forEachTransferItem([](platform::Control& c) { c.enabled = false; });
    m_line.timers.Timer1.stop();
    f.Exchange.enabled = false;
    f.Exchange1.enabled = false;
    f.screen.touch();
    if (m_line.settings.TAPI_SELECT)
        m_dialer.closeTelephony();
    else
        m_line.svc.serial.ComClose(m_line.settings.Port);
}

void Connection::disconnect_Click() {
    closeconnection();
    m_line.host.report({link::Event::PortClosed, "Serial Port is Now CLOSED"});
}

void Connection::Command1_Click() {
    const bool up = ConnectLink();
    const int port = m_line.settings.Port;
    // A dial-up mode that got its link up has said so in the label; one that
    // failed has left its port closed, which the open text must not deny.
    const int mode = m_line.settings.TAPI_CONNECTION_MODE;
    // In the dial-up modes the result decides the label. With port 3, success leaves the label
    // alone and failure writes "Port 3 is closed"; a failure code such as -2 falls through to the
    // texts below.
    if (mode == 2 || mode == 3) {
        if (up) return;
        if (port >= 1 && port <= 9) {
            m_terminal.Label3.text = closedText(port);
            m_terminal.screen.touch();
            return;
        }
    }
    if (port >= 1 && port <= 4)
        m_terminal.Label3.text = "Port " + std::to_string(port) + " is open..";
    else if (port == -2)
        m_terminal.Label3.text = "Port already open..";
    else if (port == -1)
        m_terminal.Label3.text = "Port out of range..";
    m_terminal.screen.touch();
}

void Connection::Command3_Click() {
    m_line.timers.Timer1.stop();
    // closeconnection stops Timer1 only; without this the collector would go on ticking after the
    // port is closed.
    m_line.timers.Timer3.stop();
    m_line.timers.Timer5.stop();
    disconnect_Click();
    m_terminal.Label3.text = closedText(m_line.settings.Port);
    m_terminal.screen.touch();
}

// Closes without the closing report, which lets CyclerStatus close and reopen the port without
// that message in between.
void Connection::Command11_Click() {
    closeconnection();
    m_terminal.Label3.text = closedText(m_line.settings.Port);
    m_terminal.screen.touch();
}

}  // namespace nvx::link
