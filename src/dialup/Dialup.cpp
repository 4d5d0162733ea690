/*
 * Brings the serial link up by dialling or answering, either through the telephony service or
 * through a modem driven with commands. Each route clears m_cancel, shows ConnectStatus and, on
 * success, ends in connected(), which starts Timer1. The telephony routes write the port they are
 * given into the shared settings, while the modem routes open the port already set there. The
 * Cancel button sets m_cancel while window events run, so the waiting loops test it after letting
 * events in. A false result means no link was made; a cancel noticed by the modem routes is not
 * reported.
 */
#include "dialup/Dialup.h"

#include "platform/Profile.h"
#include "platform/Text.h"

namespace nvx::dialup {

namespace {
// The telephony modems listed in nvx.ini, in file order.
std::vector<std::pair<std::string, std::string>> listedModems(platform::ProfileFiles& profile) {
    // The file is loaded on each call, so the list follows nvx.ini as it stands at that moment. A
    // key without a value still gets an entry, with an empty second part.
    const auto ini = platform::IniFile::load(profile.pathOf("nvx.ini"));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : ini.keys("Modems"))
        out.emplace_back(name, ini.get("Modems", name).value_or(""));
    return out;
}
}  // namespace

// Members are built in the order the class declares them, so modem and telephony exist before
// m_line does. That is why the two path and list callbacks capture the profile from the `line`
// argument and not through m_line. The profile must outlive this object.
Dialup::Dialup(const link::Line& line, link::Connection& connection)
    : modem(line.svc.serial, line.svc.loop,
            [&profile = line.svc.profile](const std::string& f) { return profile.pathOf(f); }),
      telephony(line.svc.serial, line.svc.loop, modem,
                [&profile = line.svc.profile] { return listedModems(profile); }),
      m_line(line),
      m_terminal(line.host.serviceScreen()),
      m_connection(connection) {
    // These give telephony a way to run window events and to see Cancel during its own work. Both
    // capture `this`, so a Dialup has to stay at one address once it is built.
    telephony.setIdle([this] { letEvents(); });
    telephony.setCancelled([this] { return m_cancel; });
}

// Takes the negative results of ComTAPI_Connect and the negative states of the answer wait. A code
// without a case keeps its number in the text: -7 ends in "= -7".
std::string Dialup::dialResultText(int result) {
    switch (result) {
        case -1:
            return "TAPI Port Is Already Open";
        case -2:
            return "Total devices = NONE";
        case -3:
        case -4:
            return "Could not match TAPI device you passed to us";
        case -5:
            return "Unknown TAPI Connect Failure";
        case -10:
            return "TAPI Line Version not supported";
        case -11:
            return "TAPI device does not support data calls";
        case -12:
            return "TAPI device does not support datamodem capabilities";
        case -13:
            return "TAPI device does not support dialing out";
        case -14:
            return "Line is being used by another application";
        case -15:
            return "Line error encountered on TAPI device";
        case -16:
            return "Line is not usable";
        case -17:
            return "Generic Dial Failure";
        case -18:
            return "Call Parms Failure - Should never happen";
        case -19:
            return "Failure in call to line make call";
        case -20:
            return "Timeout in attempt to dial - modem depowered or line disconnected";
        case -21:
        case -23:
            return "This should not happen";
        case -22:
            return "Line Privilege Failure - This should not happen";
        case -24:
            return "Telephone line is busy";
        case -25:
            return "No Answer";
        case -26:
            return "Line Unavailable";
        case -27:
            return "No Dial Tone";
        case -28:
            return "Failure to get connection";
        case -29:
            return "Connection Canceled by Operator";
        default:
            return "Unknown TAPI Faliure = " + std::to_string(result);
    }
}

// On false, text and progress are left untouched, so the caller must not show them. The bar does
// not follow the state numbers: state 400 stands at 50 while state 300 stands at 60.
bool Dialup::setupStateText(int state, std::string& text, int& progress) {
    struct Row {
        int state;
        const char* text;
        int progress;
    };
    static const Row rows[] = {
        {100, "Reset Modem 1", 15},        {101, "Reset Modem 2", 20},
        {200, "Init Modem 1", 30},         {201, "Init Modem 2", 40},
        {300, "Compress Modem 1", 60},     {301, "Compress Modem 2", 65},
        {400, "FlowControl Modem 1", 50},  {401, "FlowControl Modem 2", 55},
        {500, "ErrorControl Modem 1", 70}, {501, "ErrorControl Modem 2", 75},
        {600, "Setting AA 1", 80},         {601, "Setting AA 2", 90},
    };
    for (const auto& r : rows) {
        if (r.state == state) {
            text = r.text;
            progress = r.progress;
            return true;
        }
    }
    return false;
}

// The redraw comes first, so a text set just before is on the screen while the events run.
// Cancel_Click may run inside doEvents, so a caller that goes on working has to test m_cancel
// again afterwards.
void Dialup::letEvents() {
    if (m_redraw) m_redraw();
    m_line.svc.loop.doEvents();
}

void Dialup::show() {
    ConnectStatus.loaded = true;
    ConnectStatus.visible = true;
    ConnectStatus.touch();
}

// Only visibility is taken away; `loaded` stays true. The redraw is done here because the callers
// do not let events run after hiding, and the window would otherwise linger behind a report.
void Dialup::hide() {
    ConnectStatus.visible = false;
    ConnectStatus.touch();
    if (m_redraw) m_redraw();
}

void Dialup::setText(const std::string& text) {
    ConnectStatus.Text1.text = text;
    ConnectStatus.touch();
}

void Dialup::setProgress(int value) {
    ConnectStatus.ProgressBar1 = value;
    ConnectStatus.touch();
}

// Events run at least once, even for a wait of 0 ms. Sleeping in slices of at most kPollMs bounds
// the delay before Cancel is seen: a wait of 100 ms is cut into about four slices of 25 ms.
bool Dialup::pause(int ms) {
    const int64_t until = m_line.svc.loop.nowMs() + ms;
    for (;;) {
        letEvents();
        if (m_cancel) return false;
        const int64_t left = until - m_line.svc.loop.nowMs();
        if (left <= 0) return true;
        m_line.svc.loop.sleep(static_cast<int>(std::min<int64_t>(left, kPollMs)));
    }
}

// Expects the settings' Port to be the open, connected port, as it is shown in Label3. Starting
// Timer1 belongs here because the modem set-up stops it; anything that must be read from the port
// first has to be read before this call.
void Dialup::connected() {
    m_connection.linkSetUp();
    m_line.timers.Timer1.start();
    m_connection.connectedControls();
    m_terminal.Label3.text = "Port " + std::to_string(m_line.settings.Port) + " is open..";
    m_terminal.screen.touch();
}

// The device is disconnected before the service is shut down, and only then is the service started
// afresh. A log file is named only when Debug is on.
void Dialup::restartTelephony() {
    telephony.ComTAPI_Disconnect(m_line.settings.TAPI_MODEM);
    telephony.Com_TAPI_Shutdown();
    telephony.ComTAPI_INIT(m_line.settings.Debug ? "TAPI.LOG" : "");
}

void Dialup::closeTelephony() {
    telephony.ComTAPI_Disconnect(m_line.settings.TAPI_MODEM);
    telephony.Com_TAPI_Shutdown();
}

// Waits for a call by polling the device's answer state, about every 100 ms, until it reports a
// connection, an error, a cancel or the deadline.
bool Dialup::TapiAutoAnswer() {
    auto& s = m_line.settings;
    m_cancel = false;
    show();
    letEvents();
    setText("Setting TAPI Device: " + s.TAPI_MODEM + " into AutoAnswer");
    letEvents();
    telephony.ComTAPI_AutoAnswer(s.TAPI_MODEM, 2);

    // About 33 minutes on the millisecond clock; Cancel ends it sooner.
    const int32_t deadline = modem.ComGetCurrentTime() + kAnswerWaitMs;
    bool answered = false;
    // Cancel is tested at the top of the pass, which is why the result of pause() below can be
    // ignored. A cancel that comes just as the time runs out leaves the loop by its condition and
    // is handled after it.
    while (modem.ComGetCurrentTime() < deadline) {
        if (m_cancel) {
            telephony.ComTAPI_Disconnect(s.TAPI_MODEM);
            telephony.Com_TAPI_Shutdown();
            hide();
            return false;
        }
        const int state = telephony.ComTAPI_GetAutoAnswerState(s.TAPI_MODEM);
        letEvents();
        if (state < 0) {
            // The device could not be set to answer: waiting would be in vain.
            hide();
            m_line.host.report({link::Event::DialFailed, dialResultText(state)});
            return false;
        }
        static const char* const texts[] = {"Waiting for RING", "RINGING",
                                            "Reached Ring Count Desired", "Accept CONNECTION"};
        // States 101 to 104 index the texts from 0, so 102 gives texts[1], "RINGING". State 105
        // ends the wait, and other states leave the last text standing.
        if (state >= 101 && state <= 104) {
            setText(texts[state - 101]);
            letEvents();
        } else if (state == 105) {
            setText("HAVE CONNECTION");
            // The telephony service decides which port carries the call, so the setting is
            // overwritten before ComSleep and connected() use it.
            s.Port = telephony.ComTAPI_GetAutoAnswer_ConnectPort(s.TAPI_MODEM);
            answered = true;
            break;
        }
        pause(100);
    }
    if (!answered) {
        telephony.ComTAPI_Disconnect(s.TAPI_MODEM);
        hide();
        // Cancel can be clicked in the last pause before the deadline; the user then knows why the
        // wait ended and gets no message.
        if (!m_cancel) m_line.host.report({link::Event::NoCallAnswered, "No call was answered."});
        return false;
    }
    setText("CONNECTION SUCCESSFUL");
    letEvents();
    m_line.svc.serial.ComSleep(s.Port, 1);
    connected();
    hide();
    return true;
}

bool Dialup::TapiDial() {
    auto& s = m_line.settings;
    m_cancel = false;
    show();
    letEvents();
    setText("Dialing Number: " + s.TAPI_PHONE + " Through Modem: " + s.TAPI_MODEM);
    letEvents();
    // The result is either the port of the connection or a negative error code, and both land in
    // s.Port. Its sign must be checked before it is used as a port.
    s.Port = telephony.ComTAPI_Connect(s.TAPI_MODEM, s.TAPI_PHONE, "T");
    bool up = false;
    // The error is looked at before m_cancel, so a cancelled dial that comes back negative is
    // still reported, for example -29 as "Connection Canceled by Operator". The m_cancel branch
    // covers a connection that was made although Cancel had been clicked, and takes it down again.
    if (s.Port < 0) {
        m_line.host.report({link::Event::DialFailed, dialResultText(s.Port)});
    } else if (m_cancel) {
        telephony.ComTAPI_Disconnect(s.TAPI_MODEM);
        telephony.Com_TAPI_Shutdown();
    } else {
        setText("CONNECTION SUCCESSFUL");
        letEvents();
        m_line.svc.serial.ComSleep(s.Port, 1);
        connected();
        up = true;
    }
    hide();
    return up;
}

// Shared by both modem routes. False means that the open failed, the user cancelled or no modem
// answered; in the last two cases the port has been closed again.
bool Dialup::openAndSetUpModem(bool answering) {
    auto& s = m_line.settings;
    auto& serial = m_line.svc.serial;
    // A port still held from an earlier attempt is let go first, so the open below applies the
    // present speed and line settings.
    serial.ComClose(s.Port);
    const int speed = link::Connection::speedCode(s.Speed);
    show();
    setText("Opening Port");
    setProgress(0);
    const platform::PortResult opened =
        serial.open(s.Port, speed, s.DataBits, s.Parity, s.StopBits, 16384);
    // Answering goes on when this program already holds the port; dialling
    // needs the port it asked for.
    const bool failed =
        answering ? !opened && opened.error != platform::PortError::AlreadyOpen : !opened;
    if (failed) {
        std::string text = "Failure to Initialize Serial Port! Return code:" +
                           platform::signedText(platform::openCode(opened));
        if (!opened.message.empty()) text += "\r\n\r\n" + platform::utf8ToCp1252(opened.message);
        m_line.host.report({link::Event::PortOpenFailed, text});
        hide();
        return false;
    }
    serial.ComSetBackgroundTimeout(s.Port, 2);
    serial.ComSetWriteTimeout(s.Port, 5000);
    letEvents();
    setProgress(5);
    modem.CSetModemParmDialStr(s.Port, s.M_DIALSTRING ? "ATDT" : "ATDP");
    serial.ComSetFlow(s.Port, s.FlowControl);
    modem.CSetModemInitStr(s.Port, s.M_MODEM_INIT);
    // M_Initialization counts only from three characters up, so a bare "AT" is passed over. It is
    // handed over after M_MODEM_INIT, and this order has to stay.
    if (s.M_Initialization.size() > 2) modem.CSetModemInitStr(s.Port, s.M_Initialization);
    const int flowFlag = (s.FlowControl == 0 || s.FlowControl == 1) ? 1 : 0;
    const int errorFlag = s.M_MODEM_ERROR_CONTROL ? 1 : 0;
    const int compressionFlag = s.M_MODEM_COMPRESSION ? 1 : 0;
    // Until the link is up the port carries the modem's replies, not the cycler's. The timer is
    // started again in connected(), and the failure paths here do not start it.
    m_line.timers.Timer1.stop();
    setText("Starting Modem Initialization");
    setProgress(10);
    int r =
        modem.ComSetModem_Start(s.Port, "modems.ini", s.M_MODEM, 1, 1, compressionFlag, flowFlag,
                                errorFlag, s.AutoAnswer ? 1 : 0, s.Debug ? "modem.log" : "");
    // Each pass moves the set-up on by one call and lets events run, until the result is no longer
    // Running. Cancel is tested a second time because showing a new state runs events again.
    while (r == platform::modem::SetupResult::Running) {
        r = modem.ComSetModem_Next(s.Port);
        letEvents();
        if (m_cancel) return abandonSetUp();
        std::string text;
        int progress = 0;
        if (setupStateText(modem.ComGetModem_State(s.Port), text, progress)) {
            setText(text);
            letEvents();
            if (m_cancel) return abandonSetUp();
            setProgress(progress);
        }
    }
    // A device that never said OK is no modem (or a modem switched off):
    // dialling or answering through it could only wait in vain.
    if (r == platform::modem::SetupResult::NoAnswer && !modem.setupAnsweredOk(s.Port)) {
        // The device's reply is cut to 60 characters and its control characters become blanks, so
        // line noise cannot break the message into pieces: "A\r\nB" is shown as "A", two blanks
        // and "B".
        std::string stray = modem.setupStrayLine(s.Port).substr(0, 60);
        for (auto& c : stray)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        hide();
        serial.ComClose(s.Port);
        m_line.host.report(
            {link::Event::NoModemAnswers,
             "No modem answers on port " + std::to_string(s.Port) +
                 " - Check the modem and the Settings\r\n\r\n" +
                 (stray.empty() ? "Nothing answered " + modem.setupLastCommand(s.Port) + "."
                                : "The device answered " + modem.setupLastCommand(s.Port) +
                                      " with \"" + stray + "\".")});
        return false;
    }
    // The set-up's other failures are not reported: a modem that ignores or
    // refuses a command may still connect.
    setProgress(100);
    setText("COMPLETE");
    letEvents();
    serial.ComSleep(s.Port, 1);
    // The events that ran after "COMPLETE" may have brought a late Cancel, and this is the last
    // place where it still closes the port.
    if (m_cancel) return abandonSetUp();
    hide();
    return true;
}

// Cancel during the set-up: closing the port drops DTR, which hangs the
// modem up and leaves it in command mode.
bool Dialup::abandonSetUp() {
    m_line.svc.serial.ComClose(m_line.settings.Port);
    hide();
    return false;
}

// Does not wait for a call: once the modem is set up, with AutoAnswer passed to it, the link
// counts as ready and a call may come later.
bool Dialup::ModemAutoAnswer() {
    m_cancel = false;
    if (!openAndSetUpModem(true)) return false;
    connected();
    return true;
}

// The modem's "CONNECT 9600" line is not the cycler's: take it out of the
// received data (waiting briefly for its line end) so the first reply the
// command channel reads is the cycler's own.
void Dialup::dropConnectLine() {
    auto& serial = m_line.svc.serial;
    const int port = m_line.settings.Port;
    const int64_t until = m_line.svc.loop.nowMs() + 500;
    std::string seen;
    for (;;) {
        const int c = serial.ComGetc(port);
        // The 500 ms limit is looked at only when no byte is waiting, so data already received is
        // read on. For "\r\nCONNECT 9600\r\n" the first line feed does not count, as the search
        // starts at CONNECT; reading stops right after the second one and leaves what follows in
        // the port.
        if (c < 0) {
            if (m_line.svc.loop.nowMs() >= until) return;
            m_line.svc.loop.sleep(10);
            continue;
        }
        seen += static_cast<char>(c);
        const size_t at = seen.find("CONNECT");
        if (at != std::string::npos && seen.find('\n', at) != std::string::npos) return;
    }
}

bool Dialup::ModemDial() {
    auto& s = m_line.settings;
    auto& serial = m_line.svc.serial;
    m_cancel = false;
    if (!openAndSetUpModem(false)) return false;
    // The clock starts after the modem set-up, so a slow set-up does not eat into the 35 seconds
    // given to the dial.
    const int32_t deadline = modem.ComGetCurrentTime() + kDialWaitMs;
    modem.CSetModemParmDialTime(s.Port, 0);
    // ConnectStatus stays up during the dial, so Cancel can end it.
    show();
    setText("Dialing Number: " + s.TAPI_PHONE);
    modem.ComDial(s.Port, s.TAPI_PHONE);
    serial.Com_Flush(s.Port, 1);
    std::string outcome;
    for (;;) {
        if (modem.ComGetCurrentTime() >= deadline) {
            outcome = "Timed out waiting to connect - Try Later";
            break;
        }
        int32_t found = 0;
        // Peeking leaves the text in the port, so dropConnectLine() can read it out. That has to
        // happen before connected() starts Timer1, or the modem's line would be taken for a reply
        // of the cycler.
        if (serial.ComPeekString(s.Port, "CONNECT", found) > 0) {
            dropConnectLine();
            hide();
            connected();
            return true;
        }
        // The short "NO" covers NO CARRIER, NO ANSWER and NO DIALTONE alike. A CONNECT line that
        // has only half arrived does not match it, since "NO" does not occur in that word.
        if (serial.ComPeekString(s.Port, "NO", found) > 0) {
            outcome = "Failure to connect - Try Again";
            break;
        }
        if (serial.ComPeekString(s.Port, "BUSY", found) > 0) {
            outcome = "BUSY - Try Later";
            break;
        }
        letEvents();
        if (m_cancel) {
            // Any byte ends a dial under way; closing the port hangs up.
            serial.ComPuts(s.Port, "\r");
            serial.ComClose(s.Port);
            hide();
            return false;
        }
        m_line.svc.loop.sleep(kPollMs);
    }
    hide();
    m_line.host.report({link::Event::DialFailed, outcome});
    serial.ComClose(s.Port);
    return false;
}

}  // namespace nvx::dialup
