// Modem and telephony connection modes: answering and dialling, through a
// modem the program drives itself (ModemAutoAnswer, ModemDial) or through
// the telephony service (TapiAutoAnswer, TapiDial). Each shows its steps in
// ConnectStatus and, when it succeeds, leaves the port open and set up as a
// direct cable would, with the reply watcher Timer1 running.
//
// Waits never spin: the dial and answer waits let window events run and
// poll every few tens of milliseconds, and ConnectStatus's Cancel button
// ends them.
#pragma once

#include <functional>
#include <string>

#include "dialup/ConnectStatus.h"
#include "link/Connection.h"
#include "link/Line.h"
#include "platform/modem/ModemLibrary.h"
#include "platform/modem/Telephony.h"

namespace nvx::dialup {

class Dialup : public link::Dialer {
public:
    Dialup(const link::Line& line, link::Connection& connection);
    bool TapiAutoAnswer() override;
    bool TapiDial() override;
    bool ModemAutoAnswer() override;
    bool ModemDial() override;
    void restartTelephony() override;
    void closeTelephony() override;

    // Called whenever the modes let events run, so ConnectStatus is redrawn
    // then and not only at the windows' next refresh.
    void setRedraw(std::function<void()> fn) { m_redraw = std::move(fn); }

    // ConnectStatus's Cancel button.
    void Cancel_Click() { m_cancel = true; }
    bool cancelRequested() const { return m_cancel; }

    // The message shown for a telephony dial result.
    static std::string dialResultText(int result);
    // Text and progress of a modem set-up state; false for a state not shown.
    static bool setupStateText(int state, std::string& text, int& progress);

    ConnectStatusModel ConnectStatus;
    Form28Model Form28;
    platform::modem::ModemLibrary modem;
    platform::modem::Telephony telephony;

    static constexpr int kDialWaitMs = 35000;
    static constexpr int kAnswerWaitMs = 2000000;
    static constexpr int kPollMs = 25;

private:
    // Opening the port and setting up the modem; false when the open failed.
    bool openAndSetUpModem(bool answering);
    bool abandonSetUp();
    void connected();
    void dropConnectLine();
    void letEvents();
    void show();
    void hide();
    void setText(const std::string& text);
    void setProgress(int value);
    // Wait `ms` while letting window events run; false when cancelled.
    bool pause(int ms);

    link::Line m_line;
    link::ServiceTerminal& m_terminal;
    link::Connection& m_connection;
    bool m_cancel = false;
    std::function<void()> m_redraw;
};

}  // namespace nvx::dialup
