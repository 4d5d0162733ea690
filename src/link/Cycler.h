// Identification, status check and reset of the cycler.
//
// Before a cycler is flashed we must know that it answers, which model it
// is and whether it sits in its boot loader; after flashing it is restarted
// with a reset command that carries its serial number. These routines write
// to the port directly and wait for answers with the reply collector
// (CommandChannel::CollectReply), blocking the user-interface thread during
// their fixed waits: 100 ms after each write, up to six polls of 500 ms.
#pragma once

#include <string>

#include "link/CommandChannel.h"
#include "link/Connection.h"
#include "link/Line.h"
#include "link/Model.h"

namespace nvx::link {

class Cycler {
public:
    Cycler(const Line& line, Connection& connection, CommandChannel& channel)
        : m_line(line), m_connection(connection), m_channel(channel) {}

    // Ask for the identification and put the cycler in test mode, or, when
    // it does not answer, ask whether it is in boot mode: a cycler that
    // answers that question with anything but an error and then still does
    // not identify itself is in its boot loader. The outcome is
    // left in LinkState::Identification and LinkState::BootMode. Expects
    // LastReply to be empty on entry.
    void InitCommCycler();
    // "Cycler Status" (Command14): identify, reopen the port, split the
    // identification and check the model against the start screen's choice.
    void CyclerStatus();
    void Command14_Click() { CyclerStatus(); }
    // Split `text` at `delimiter` into LinkState::IdentificationFields.
    void SplitIdentification(const std::string& text, char delimiter);
    // "Reset Cycler" (Command18): reset with the serial number, asking the
    // user for it when the identification did not give one.
    void ResetCycler();
    void Command18_Click() { ResetCycler(); }

private:
    // Write `line`, waiting 100 ms after each try; true once a write took,
    // false (after telling the user) when six tries failed.
    bool writeWithRetries(const std::string& line);
    // Poll the collector up to six times, 500 ms apart; true once a reply is in.
    bool awaitReply();
    // The reply in LastReply identifies the cycler: show it, put the cycler
    // in test mode and keep it as the identification.
    void takeIdentification();

    Line m_line;
    Connection& m_connection;
    CommandChannel& m_channel;
};

}  // namespace nvx::link
