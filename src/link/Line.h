// What the upgrade engine (link, flash, protocols, dialup) is given to work
// with: the seams it talks to the world through, the records it shares with
// the screens, the service screen's six timers, and one narrow interface
// for the few things it asks of the screens above it (what it tells the
// user and asks of the user among them: it opens no dialogs itself).
//
// Two programs build the engine: nvx, whose System is the host, and the
// updater, whose own window is. Nothing in the engine knows which.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/CommSettings.h"
#include "link/LinkState.h"
#include "link/Model.h"
#include "link/Notice.h"
#include "link/ProtocolLists.h"
#include "link/ServiceTerminal.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Kermit.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Serial.h"

namespace nvx::link {

// The seams the engine uses.
struct LineServices {
    platform::EventLoop& loop;
    platform::SerialLibrary& serial;
    platform::KermitLibrary& kermit;
    platform::ProfileFiles& profile;
    platform::PathMap& paths;
};

// The service screen's timers (intervals in milliseconds).
struct Timers {
    explicit Timers(platform::EventLoop& loop)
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

// What the engine asks of the screens above it.
class Host {
public:
    virtual ~Host() = default;
    // The model chosen for the upgrade (the start screen's option buttons in
    // nvx; the hand-off file or the command line in the updater); none when
    // no model is chosen.
    virtual std::optional<Model> modelChosen() const = 0;
    // Where a failed or finished run sends the user.
    virtual void showStartScreen() = 0;
    virtual void hideServiceScreen() = 0;
    // The terminal, the counters and the connection label the engine keeps
    // up to date while it works.
    virtual link::ServiceTerminal& serviceScreen() = 0;
    // The run has been cancelled (a packet error, silence, a failed step).
    virtual void runCancelled() {}
    // The cycler started a ZMODEM send: show the ZMODEM receive window and
    // start it on the bytes still waiting on the port (the sender's first
    // header among them). False when there is no such window.
    virtual bool zmodemReceiveStarted() { return false; }
    // A line for the run's log (a question asked again on a noisy line, ...);
    // not a message box. Windows-1252 text.
    virtual void note(const std::string& /*line*/) {}
    // What the engine tells (a failure, a step done) and asks (a yes or no,
    // a serial number). The engine opens no box of its own: the host
    // decides by the event what the user sees.
    virtual void report(const Notice& notice) = 0;
    virtual platform::Answer ask(const Question& question) = 0;
    // The text given, or nothing when the user cancelled.
    virtual std::optional<std::string> askText(const Prompt& prompt) = 0;
};

// The host that shows what the engine tells and asks as message boxes and
// input prompts, each with the text, buttons, icon and title it carries.
class DialogHost : public Host {
public:
    explicit DialogHost(platform::Dialogs& dialogs) : m_dialogs(dialogs) {}
    void report(const Notice& notice) override { m_dialogs.messageBox(notice.box); }
    platform::Answer ask(const Question& question) override {
        return m_dialogs.messageBox(question.box);
    }
    std::optional<std::string> askText(const Prompt& prompt) override {
        return m_dialogs.inputBox(prompt.box);
    }

private:
    platform::Dialogs& m_dialogs;
};

struct Line {
    LineServices svc;
    CommSettings& settings;
    LinkState& link;
    ProtocolLists& protocol_lists;
    // The Kermit library's last result, kept with the Kermit transfer's state.
    int32_t& TransferState;
    Timers& timers;
    Host& host;
};

}  // namespace nvx::link
