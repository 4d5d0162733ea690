// The four dial-up modes on virtual time, against the simulated modem in
// front of the simulated cycler on an in-memory port: what the modem is
// told, what ConnectStatus shows, every outcome's message, the waits and
// Cancel.
#include <gtest/gtest.h>

#include <sstream>

#include "app/Settings.h"
#include "sim/MemoryAttach.h"
#include "support/TestSystem.h"

using nvx::platform::VirtualEventLoop;
using nvx::sim::DialOutcome;
using nvx::sim::ModemOptions;
using nvx::test::TestSystem;

namespace {

// A system whose port (COM2, or a telephony modem's port) leads through a
// simulated modem to a simulated Helion.
struct DialFixture {
    // Builds the system first, because both simulators take their clock from its loop. The port
    // argument says where the modem hangs, while settings.Port stays at 2, so telephony tests can
    // tell the user's own port from the one the service picks.
    explicit DialFixture(ModemOptions opt = {}, int port = 2, const std::string& nvxIni = {})
        : t(),
          cycler({.model = nvx::sim::Model::Helion}, nvx::sim::virtualClock(t.loop)),
          modem(opt, nvx::sim::virtualClock(t.loop)) {
        // The system already exists when this file is written, so the modem list only reaches code
        // that reads nvx.ini later, while connecting.
        if (!nvxIni.empty()) nvx::test::writeFile(t.configDir() + "/nvx.ini", nvxIni);
        nvx::sim::attachThroughModem(modem, cycler, t.ports, port, t.loop, 1);
        auto& s = t.sys->settings;
        s.Port = 2;
        // Defaults to the plain modem dial: select 0 drives the modem on Port with AT commands and
        // mode 3 dials. Tests switch to mode 2 to wait for a call, mode 1 for a cable, or select 1
        // for the telephony service.
        s.TAPI_SELECT = 0;
        s.TAPI_CONNECTION_MODE = 3;
        s.TAPI_PHONE = "555-0100";
        s.TAPI_MODEM = "Office";
        // Keeps modem.log inside the test's own folder, so its presence or absence there shows
        // whether Debug had an effect.
        t.sys->dialup.modem.setLogFolder(t.dir.file("state"));
        // Record each change of ConnectStatus that its window would paint.
        t.sys->dialup.setRedraw([this] {
            const auto& cs = t.sys->dialup.ConnectStatus;
            const std::string seen = cs.Text1.text + "|" + std::to_string(cs.ProgressBar1);
            // Hidden states are skipped and a repaint with the same text and bar is dropped, so
            // shown holds transitions. An entry reads like "Init Modem 2|40".
            if (cs.visible && (shown.empty() || shown.back() != seen)) shown.push_back(seen);
        });
    }
    // The AT command lines the program sent to the modem, in order.
    std::vector<std::string> commands(int port = 2) {
        // Splits everything written to the port at carriage returns and keeps the lines that start
        // with AT. A cycler query such as *IDN? is therefore left out, and checks on the command
        // list are not disturbed by traffic over the link.
        std::vector<std::string> out;
        std::istringstream in(t.ports.written(port));
        std::string line;
        while (std::getline(in, line, '\r'))
            if (line.rfind("AT", 0) == 0) out.push_back(line);
        return out;
    }
    // Send a line as the service screen's terminal would; the reply watcher
    // puts the answer in the reply box.
    std::string ask(const std::string& line) {
        // Clearing the box first means the returned text can only be the new answer. The line goes
        // to settings.Port, which a telephony connection has changed to its own port, and 300 ms
        // of virtual time lets the reply travel back.
        t.sys->form1.Exchange1.text.clear();
        t.serial.ComPuts(t.sys->settings.Port, line + "\r");
        t.loop.advance(300);
        return t.sys->form1.Exchange1.text;
    }
    // True only if all four are on. A false result therefore means at least one is off, not that
    // each of them is.
    bool connectedControls() const {
        const auto& f = t.sys->form1;
        return f.Exchange.enabled && f.Exchange1.enabled && f.ksend.enabled &&
               t.sys->timers.Timer1.enabled();
    }

    // Declared ahead of the simulators so that it is constructed before them and destroyed after
    // them; their clocks depend on its loop. The redraw callback holds this, so a fixture must
    // stay where it was built.
    TestSystem t;
    nvx::sim::CyclerSim cycler;
    nvx::sim::HayesModem modem;
    std::vector<std::string> shown;
};

// Changes just the dial result and leaves the remaining modem options at their defaults.
ModemOptions outcome(DialOutcome o) {
    ModemOptions opt;
    opt.outcome = o;
    return opt;
}

}  // namespace

// Checks the two lookup functions directly, without a system or a modem. Progress follows the
// order in which steps run, not the state number: flow control (400) shows 50 while compression
// (300) shows 60.
TEST(DialupTables, SetUpStatesAndDialResults) {
    using nvx::dialup::Dialup;
    const std::vector<std::tuple<int, std::string, int>> states = {
        {100, "Reset Modem 1", 15},        {101, "Reset Modem 2", 20},
        {200, "Init Modem 1", 30},         {201, "Init Modem 2", 40},
        {300, "Compress Modem 1", 60},     {301, "Compress Modem 2", 65},
        {400, "FlowControl Modem 1", 50},  {401, "FlowControl Modem 2", 55},
        {500, "ErrorControl Modem 1", 70}, {501, "ErrorControl Modem 2", 75},
        {600, "Setting AA 1", 80},         {601, "Setting AA 2", 90}};
    for (const auto& [state, text, progress] : states) {
        std::string t;
        int p = -1;
        EXPECT_TRUE(Dialup::setupStateText(state, t, p)) << state;
        EXPECT_EQ(t, text);
        EXPECT_EQ(p, progress);
    }
    // Codes outside the table, some right beside valid ones such as 102 and 602, must return false
    // and leave both outputs alone. The preset text and the 7 would reveal a write.
    for (int other : {0, 5, 102, 199, 602, 700}) {
        std::string t = "unchanged";
        int p = 7;
        EXPECT_FALSE(Dialup::setupStateText(other, t, p));
        EXPECT_EQ(t, "unchanged");
        EXPECT_EQ(p, 7);
    }
    // Codes without a text of their own, here -6, -7 and -30, get a fallback that includes the
    // number. The comparison is exact, so the spelling in these strings must match the program's
    // letter for letter.
    const std::map<int, std::string> results = {
        {-1, "TAPI Port Is Already Open"},
        {-2, "Total devices = NONE"},
        {-3, "Could not match TAPI device you passed to us"},
        {-4, "Could not match TAPI device you passed to us"},
        {-5, "Unknown TAPI Connect Failure"},
        {-7, "Unknown TAPI Faliure = -7"},
        {-10, "TAPI Line Version not supported"},
        {-11, "TAPI device does not support data calls"},
        {-12, "TAPI device does not support datamodem capabilities"},
        {-13, "TAPI device does not support dialing out"},
        {-14, "Line is being used by another application"},
        {-15, "Line error encountered on TAPI device"},
        {-16, "Line is not usable"},
        {-17, "Generic Dial Failure"},
        {-18, "Call Parms Failure - Should never happen"},
        {-19, "Failure in call to line make call"},
        {-20, "Timeout in attempt to dial - modem depowered or line disconnected"},
        {-21, "This should not happen"},
        {-22, "Line Privilege Failure - This should not happen"},
        {-23, "This should not happen"},
        {-24, "Telephone line is busy"},
        {-25, "No Answer"},
        {-26, "Line Unavailable"},
        {-27, "No Dial Tone"},
        {-28, "Failure to get connection"},
        {-29, "Connection Canceled by Operator"},
        {-30, "Unknown TAPI Faliure = -30"},
        {-6, "Unknown TAPI Faliure = -6"}};
    for (const auto& [code, text] : results) EXPECT_EQ(Dialup::dialResultText(code), text) << code;
}

// Follows a whole successful dial: the commands sent, the status shown, the controls enabled, and
// finally a query answered by the cycler through the modem.
TEST(ModemDial, SetsTheModemUpDialsAndReachesTheCycler) {
    DialFixture f;
    auto& s = f.t.sys->settings;
    s.FlowControl = 0;  // hardware
    s.M_Initialization = "ATL1";
    s.Debug = true;
    EXPECT_TRUE(f.t.sys->connection.ConnectLink());

    EXPECT_TRUE(f.modem.online());
    EXPECT_TRUE(f.connectedControls());
    EXPECT_EQ(f.t.sys->form1.Label3.text, "Port 2 is open..");
    EXPECT_FALSE(f.t.sys->dialup.ConnectStatus.visible);
    // The full list is compared, so an extra, missing or reordered command fails. The user's ATL1
    // must come after AT&F, which restores the factory profile and would otherwise undo it, and
    // the dial comes last.
    EXPECT_EQ(f.commands(), (std::vector<std::string>{"ATZ", "AT&F&C1&D2", "ATL1", "AT&K3", "AT%C1",
                                                      "AT\\N3", "ATS0=1", "ATDT555-0100"}));
    // ConnectStatus walked through the steps with a rising bar.
    const std::vector<std::string> steps = {"Opening Port|0",
                                            "Reset Modem 2|20",
                                            "Init Modem 1|30",
                                            "Init Modem 2|40",
                                            "FlowControl Modem 1|50",
                                            "FlowControl Modem 2|55",
                                            "Compress Modem 1|60",
                                            "Compress Modem 2|65",
                                            "ErrorControl Modem 1|70",
                                            "ErrorControl Modem 2|75",
                                            "Setting AA 1|80",
                                            "Setting AA 2|90",
                                            "COMPLETE|100",
                                            "Dialing Number: 555-0100|100"};
    // Looks for the steps as an ordered subsequence: the index moves on when the awaited entry
    // turns up, and other entries in between, such as "Reset Modem 1|15", are tolerated. If a step
    // is absent or out of order the index stops there, and the failure message names it.
    size_t at = 0;
    for (const auto& seen : f.shown)
        if (at < steps.size() && seen == steps[at]) ++at;
    EXPECT_EQ(at, steps.size()) << "missing " << (at < steps.size() ? steps[at] : "");

    // The modem being online does not prove that data passes. An identity reply can only come from
    // the cycler behind it, so this tests the link in both directions.
    EXPECT_NE(f.ask("*IDN?").find("NORVANE,AXR-605/M0,H10042"), std::string::npos);
    // Debug names the log; the default modem name is not in the (absent) database.
    EXPECT_NE(nvx::test::readFile(f.t.dir.file("state/modem.log"))
                  .find("using the Generic Hayes commands"),
              std::string::npos);
}

// Pins the limits of the set-up choices. An extra init string needs at least three characters to
// be sent; flow setting 2 gives AT&K0 while 1 gives the same AT&K3 as hardware flow control; pulse
// dialling turns ATDT into ATDP.
TEST(ModemDial, EdgeCasesOfTheSetUp) {
    struct Case {
        const char* name;
        std::string init;
        int flow;
        bool debug, pulse;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"two-character extra init is not sent, no flow control",
         "AB",
         2,
         false,
         false,
         {"ATZ", "AT&F&C1&D2", "AT&K0", "AT%C1", "AT\\N3", "ATS0=1", "ATDT555-0100"}},
        {"three characters are sent, software flow counts",
         "ATM",
         1,
         false,
         true,
         {"ATZ", "AT&F&C1&D2", "ATM", "AT&K3", "AT%C1", "AT\\N3", "ATS0=1", "ATDP555-0100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case gives an empty record of written bytes and a new folder,
        // so neither commands nor a log carry over.
        DialFixture f;
        auto& s = f.t.sys->settings;
        s.M_Initialization = c.init;
        s.FlowControl = c.flow;
        s.Debug = c.debug;
        // The setting is true for tone dialling, hence the inversion of pulse.
        s.M_DIALSTRING = !c.pulse;
        f.t.sys->connection.ConnectLink();
        EXPECT_EQ(f.commands(), c.expected);
        // The port itself receives the setting's number unchanged, even where two settings lead to
        // the same modem command.
        EXPECT_EQ(f.t.ports.flowOf(2), c.flow);
        EXPECT_FALSE(nvx::test::fileExists(f.t.dir.file("state/modem.log")));  // Debug off: no log
    }
}

TEST(ModemDial, EachFailedDialShowsItsMessageAndClosesThePort) {
    struct Case {
        const char* name;
        ModemOptions opt;
        std::string message;
    };
    ModemOptions wrongNumber;
    // The fixture dials 555-0100, so a modem set up for a different number gives no connection.
    wrongNumber.number = "555-9999";
    ModemOptions slow;
    // A verdict after 60 s comes later than the 35 s the program is willing to wait, so the
    // timeout decides this case.
    slow.dialDelayMs = 60000;
    const std::vector<Case> cases = {
        {"busy", outcome(DialOutcome::Busy), "BUSY - Try Later"},
        {"no answer", outcome(DialOutcome::NoAnswer), "Failure to connect - Try Again"},
        {"no dial tone", outcome(DialOutcome::NoDialtone), "Failure to connect - Try Again"},
        {"no carrier", outcome(DialOutcome::NoCarrier), "Failure to connect - Try Again"},
        {"another number answers", wrongNumber, "Failure to connect - Try Again"},
        {"no verdict within 35 s", slow, "Timed out waiting to connect - Try Later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialFixture f(c.opt);
        // The message has to be registered before the click, because the dialog opens while the
        // click is still running.
        f.t.dialogs.expect(c.message);
        const int64_t start = f.t.loop.nowMs();
        // The click runs the whole attempt on virtual time and returns when it is over, so the
        // checks below need no further advance of the loop.
        f.t.sys->connection.Command1_Click();
        EXPECT_EQ(f.t.sys->form1.Label3.text, "Port 2 is closed");
        EXPECT_TRUE(f.t.dialogs.allAnswered());
        EXPECT_FALSE(f.t.ports.isOpen(2));
        EXPECT_FALSE(f.connectedControls());
        EXPECT_FALSE(f.t.sys->dialup.ConnectStatus.visible);
        // Picks out the slow case by its delay. The lower bound shows that the program really
        // waited its 35 s before giving up.
        if (c.opt.dialDelayMs == 60000) {
            EXPECT_GE(f.t.loop.nowMs() - start, 35000);
        }
    }
}

// Covers a reply that contains both a failure and a success word. The connection must win,
// whichever word comes first in the text.
TEST(ModemDial, ConnectIsLookedForBeforeNo) {
    TestSystem t;
    auto& s = t.sys->settings;
    s.Port = 2;
    s.TAPI_CONNECTION_MODE = 3;
    // A modem that says OK to everything and answers the dial with both words at once.
    t.ports.attach(2, [&t](const std::string& bytes) {
        const bool dial = bytes.rfind("ATD", 0) == 0;
        // The answer is delivered 5 ms later from the loop rather than from inside the write. The
        // dial flag is captured by value because the enclosing callback has returned by then.
        t.loop.callAfter(5, [&t, dial] {
            // NO CARRIER stands first on purpose: code that tested for the failure word before
            // CONNECT would give the dial up here.
            t.ports.deliver(2, dial ? "\r\nNO CARRIER\r\nCONNECT 9600\r\n" : "\r\nOK\r\n");
        });
    });
    t.sys->connection.ConnectLink();
    EXPECT_TRUE(t.ports.isOpen(2));
    EXPECT_TRUE(t.sys->form1.Exchange.enabled);
}

TEST(ModemModes, AFailedOpen) {
    // -2 (this program holds the port) stops only the dial; any other failure stops both.
    struct Case {
        int mode, code;
        bool stops;
    };
    for (const Case c :
         {Case{3, -2, true}, Case{2, -2, false}, Case{3, -3, true}, Case{2, -5, true}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " code " + std::to_string(c.code));
        TestSystem t;
        t.sys->settings.Port = 2;
        t.sys->settings.TAPI_CONNECTION_MODE = static_cast<int16_t>(c.mode);
        // Makes opening port 2 fail with this code. No device is attached in any of the cases, so
        // the result depends on the code and the mode alone.
        t.ports.failOpen(2, c.code);
        // The dialog is expected only where the failure stops the mode. For mode 2 with -2 the
        // connection goes ahead without one.
        if (c.stops)
            t.dialogs.expectPrefix("Failure to Initialize Serial Port! Return code:" +
                                   std::to_string(c.code));
        EXPECT_EQ(t.sys->connection.ConnectLink(), !c.stops);
        EXPECT_TRUE(t.dialogs.allAnswered());
        EXPECT_EQ(t.sys->form1.Exchange.enabled, !c.stops);
        EXPECT_FALSE(t.sys->dialup.ConnectStatus.visible);
    }
}

// A device on the port that is no modem, or nothing at all: the set-up's
// first command finds no OK, and both modes end there with a message
// instead of dialling into nothing or claiming a link.
TEST(ModemModes, ADeviceThatIsNoModemEndsTheModeWithAMessage) {
    struct Case {
        const char* name;
        int mode;
        bool cycler;  // a cycler on a cable answers "?Unknown command"; else silence
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"dial, cycler on a cable", 3, true, "The device answered ATZ with \"?Unknown command\"."},
        {"dial, nothing there", 3, false, "Nothing answered ATZ."},
        {"answer, cycler on a cable", 2, true,
         "The device answered ATZ with \"?Unknown command\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSystem t;
        nvx::sim::CyclerSim cycler({.model = nvx::sim::Model::Helion},
                                   nvx::sim::virtualClock(t.loop));
        // Puts the cycler straight on the port with no modem between. Without it the port still
        // opens but stays silent, which gives the "Nothing answered" wording.
        if (c.cycler) nvx::sim::attachToMemoryPort(cycler, t.ports, 2, t.loop, 1);
        t.sys->settings.Port = 2;
        t.sys->settings.TAPI_CONNECTION_MODE = static_cast<int16_t>(c.mode);
        t.dialogs.expect("No modem answers on port 2 - Check the modem and the Settings\r\n\r\n" +
                         c.detail);
        const int64_t start = t.loop.nowMs();
        t.sys->connection.Command1_Click();
        EXPECT_TRUE(t.dialogs.allAnswered());
        // Finishing sooner than the dial wait shows that the missing OK after ATZ ended the mode,
        // not a dial that ran into its timeout.
        EXPECT_LT(t.loop.nowMs() - start, nvx::dialup::Dialup::kDialWaitMs);
        EXPECT_FALSE(t.ports.isOpen(2));
        EXPECT_FALSE(t.sys->form1.Exchange.enabled);
        EXPECT_EQ(t.sys->form1.Label3.text, "Port 2 is closed");
        EXPECT_FALSE(t.sys->dialup.ConnectStatus.visible);
    }
}

// Cancel while the modem is being set up ends either mode there, without a
// message and without a link.
TEST(ModemModes, CancelDuringTheSetUp) {
    for (const int mode : {2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ModemOptions slow;
        DialFixture f(slow);
        f.t.sys->settings.TAPI_CONNECTION_MODE = static_cast<int16_t>(mode);
        // Cancel as soon as the status shows the initialisation under way.
        f.t.sys->dialup.setRedraw([&f] {
            if (f.t.sys->dialup.ConnectStatus.Text1.text == "Init Modem 2")
                f.t.sys->dialup.Cancel_Click();
        });
        EXPECT_FALSE(f.t.sys->connection.ConnectLink());
        EXPECT_FALSE(f.t.ports.isOpen(2));
        EXPECT_FALSE(f.connectedControls());
        EXPECT_FALSE(f.t.sys->dialup.ConnectStatus.visible);
        const auto sent = f.commands();
        EXPECT_EQ(sent.back(), "AT&F&C1&D2");  // nothing after the step under way
        // Runs far past the point of cancelling, so that a dial or an answer still pending on the
        // loop would show up as a call.
        f.t.loop.advance(30000);
        EXPECT_FALSE(f.modem.callUp());
    }
}

TEST(ModemAutoAnswer, SetsAutoAnswerAndTheCyclersCallIsAnswered) {
    ModemOptions opt;
    // The call comes in after 3 s, later than ConnectLink returns. This separates a link reported
    // as ready from a call actually answered.
    opt.callAfterMs = 3000;
    DialFixture f(opt);
    f.t.sys->settings.TAPI_CONNECTION_MODE = 2;
    EXPECT_TRUE(f.t.sys->connection.ConnectLink());
    EXPECT_TRUE(f.connectedControls());  // at once: the modem answers by itself
    EXPECT_EQ(f.commands().back(), "ATS0=1");
    EXPECT_FALSE(f.modem.callUp());
    // Passes the 3 s mark and leaves time for the modem to answer and come online.
    f.t.loop.advance(5000);
    EXPECT_TRUE(f.modem.online());
    EXPECT_NE(f.ask("*IDN?").find("NORVANE,AXR-605/M0"), std::string::npos);
}

TEST(ModemDial, CancelEndsTheDialWithoutAMessage) {
    ModemOptions opt;
    // With 20 s to a verdict, below the 35 s limit, neither a modem result nor the timeout can end
    // the dial before Cancel at 3 s.
    opt.dialDelayMs = 20000;
    DialFixture f(opt);
    // Has to be scheduled before ConnectLink, which does not return until the dial is over. The
    // timer posts the click as a separate event, so it does not run inside the timer callback.
    f.t.loop.callAfter(3000, [&f] { f.t.loop.post([&f] { f.t.sys->dialup.Cancel_Click(); }); });
    const int64_t start = f.t.loop.nowMs();
    EXPECT_FALSE(f.t.sys->connection.ConnectLink());
    // Allows one second beyond the Cancel at 3 s, far less than the 20 s dial delay.
    EXPECT_LT(f.t.loop.nowMs() - start, 4000);
    EXPECT_FALSE(f.t.ports.isOpen(2));
    EXPECT_FALSE(f.connectedControls());
    EXPECT_FALSE(f.t.sys->dialup.ConnectStatus.visible);
    f.t.loop.advance(30000);
    EXPECT_FALSE(f.modem.callUp());  // the dial was abandoned, not left to connect
    // The wait polled instead of spinning, and painted the status meanwhile.
    EXPECT_GE(f.t.loop.sleptMs(), 2500);
    EXPECT_NE(std::find(f.shown.begin(), f.shown.end(), "Dialing Number: 555-0100|100"),
              f.shown.end());
}

namespace {
// Telephony ports are numbered by position in this list: its first entry gets kFirstTelephonyPort
// and a second one the next number.
const char* kOneModem = "[Modems]\r\nOffice=/dev/ttyUSB1\r\n";
const int kOfficePort = nvx::platform::modem::kFirstTelephonyPort;

// Switches a fixture to the telephony service. Call it before ConnectLink; settings.Port is left
// at the user's value.
void telephonyMode(DialFixture& f, int mode) {
    f.t.sys->settings.TAPI_SELECT = 1;
    f.t.sys->settings.TAPI_CONNECTION_MODE = static_cast<int16_t>(mode);
}
}  // namespace

TEST(TapiDial, ConnectsThroughTheListedModem) {
    // Office is listed second, so the simulated modem is attached one port above the first
    // telephony port. Choosing the first entry by mistake would find nothing there.
    DialFixture f({}, kOfficePort + 1, "[Modems]\r\nLab=/dev/ttyACM0\r\nOffice=/dev/ttyUSB1\r\n");
    telephonyMode(f, 3);
    EXPECT_TRUE(f.t.sys->connection.ConnectLink());
    EXPECT_EQ(f.t.sys->settings.Port, kOfficePort + 1);  // the second modem listed
    EXPECT_TRUE(f.connectedControls());
    EXPECT_FALSE(f.t.sys->dialup.ConnectStatus.visible);
    // This status names the modem as well as the number, and its bar stays at 0, unlike the plain
    // modem dial, which shows 100 at this stage.
    EXPECT_NE(std::find(f.shown.begin(), f.shown.end(),
                        "Dialing Number: 555-0100 Through Modem: Office|0"),
              f.shown.end());
    EXPECT_EQ(f.commands(kOfficePort + 1).back(), "ATDT555-0100");
    EXPECT_EQ(f.t.sys->form1.Label3.text, "Port 92 is open..");
    EXPECT_NE(f.ask("*IDN?").find("NORVANE,AXR-605/M0"), std::string::npos);

    // Closing the link hangs the modem up.
    f.t.sys->connection.Command11_Click();
    // Gives the loop a moment to process the hang-up before the modem's state is read.
    f.t.loop.advance(10);
    EXPECT_FALSE(f.t.ports.isOpen(kOfficePort + 1));
    EXPECT_FALSE(f.modem.callUp());

    // The user's own port outlives the telephony session: saved as theirs,
    // and the cable takes it again.
    ASSERT_EQ(nvx::app::SaveCommSettings(*f.t.profile, f.t.sys->settings), 0);
    // settings.Port held the telephony port during the session, yet COM2 must be what is saved.
    // The trailing space in the search text keeps a longer number such as COM20 from matching.
    EXPECT_NE(nvx::test::readFile(f.t.profile->pathOf("CCOMM.INI")).find("Port=COM2 "),
              std::string::npos);
    // Settings.Port is deliberately not set back here, so opening port 2 depends on the program
    // restoring the user's port itself.
    f.t.sys->settings.TAPI_SELECT = 0;
    f.t.sys->settings.TAPI_CONNECTION_MODE = 1;
    EXPECT_TRUE(f.t.sys->connection.ConnectLink());
    EXPECT_TRUE(f.t.ports.isOpen(2));
}

// A failed telephony dial leaves its negative result code in settings.Port, where a successful one
// leaves the port number. The message is the text that belongs to the code, so busy gives -24 and
// "Telephone line is busy".
TEST(TapiDial, EachFailureShowsItsMessageAndKeepsTheCodeInPort) {
    struct Case {
        const char* name;
        ModemOptions opt;
        std::string nvxIni, device;
        // Zero means the open is not made to fail.
        int failOpen;
        bool attach;
        std::string message;
        int code;
    };
    const std::vector<Case> cases = {
        {"busy", outcome(DialOutcome::Busy), kOneModem, "Office", 0, true, "Telephone line is busy",
         -24},
        {"no answer", outcome(DialOutcome::NoAnswer), kOneModem, "Office", 0, true, "No Answer",
         -25},
        {"no dial tone", outcome(DialOutcome::NoDialtone), kOneModem, "Office", 0, true,
         "No Dial Tone", -27},
        {"no carrier", outcome(DialOutcome::NoCarrier), kOneModem, "Office", 0, true,
         "Failure to get connection", -28},
        {"name not listed",
         {},
         kOneModem,
         "Home",
         0,
         true,
         "Could not match TAPI device you passed to us",
         -3},
        {"no modem listed", {}, "", "Office", 0, true, "Total devices = NONE", -2},
        {"held by another program",
         {},
         kOneModem,
         "Office",
         nvx::platform::OpenCode::Busy,
         true,
         "Line is being used by another application",
         -14},
        {"modem silent",
         {},
         kOneModem,
         "Office",
         0,
         false,
         "Timeout in attempt to dial - modem depowered or line disconnected",
         -20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a modem attaches it to port 50 instead, so the telephony port opens but
        // nothing answers on it and the dial ends with -20.
        DialFixture f(c.opt, c.attach ? kOfficePort : 50, c.nvxIni);
        telephonyMode(f, 3);
        f.t.sys->settings.TAPI_MODEM = c.device;
        if (c.failOpen) f.t.ports.failOpen(kOfficePort, c.failOpen);
        f.t.dialogs.expect(c.message);
        EXPECT_FALSE(f.t.sys->connection.ConnectLink());
        EXPECT_TRUE(f.t.dialogs.allAnswered());
        EXPECT_EQ(f.t.sys->settings.Port, c.code);
        EXPECT_FALSE(f.t.ports.isOpen(kOfficePort));
        EXPECT_FALSE(f.connectedControls());
    }
}

TEST(TapiDial, CancelEndsTheDial) {
    ModemOptions opt;
    opt.dialDelayMs = 20000;
    DialFixture f(opt, kOfficePort, kOneModem);
    telephonyMode(f, 3);
    f.t.loop.callAfter(2000, [&f] { f.t.loop.post([&f] { f.t.sys->dialup.Cancel_Click(); }); });
    // Here Cancel does show a message, the text for -29, whereas cancelling the plain modem dial
    // shows none.
    f.t.dialogs.expect("Connection Canceled by Operator");
    f.t.sys->connection.ConnectLink();
    EXPECT_FALSE(f.t.ports.isOpen(kOfficePort));
    // Goes beyond the 20 s dial delay, so a dial that had merely been forgotten would have
    // connected by now.
    f.t.loop.advance(30000);
    EXPECT_FALSE(f.modem.callUp());
}

// The telephony service does the answering itself, so ConnectLink returns after the call is up. In
// the plain modem's mode 2 it returns at once and the modem answers later.
TEST(TapiAutoAnswer, WalksTheAnswerStatesAndConnects) {
    ModemOptions opt;
    opt.callAfterMs = 2000;
    DialFixture f(opt, kOfficePort, kOneModem);
    telephonyMode(f, 2);
    EXPECT_TRUE(f.t.sys->connection.ConnectLink());
    EXPECT_EQ(f.t.sys->settings.Port, kOfficePort);
    EXPECT_TRUE(f.connectedControls());
    EXPECT_FALSE(f.t.sys->dialup.ConnectStatus.visible);
    const std::vector<std::string> steps = {"Setting TAPI Device: Office into AutoAnswer|0",
                                            "Waiting for RING|0", "RINGING|0",
                                            "Accept CONNECTION|0", "CONNECTION SUCCESSFUL|0"};
    // The same ordered search as in the dial test: extra entries are allowed, but the five states
    // must appear in this sequence.
    size_t at = 0;
    for (const auto& seen : f.shown)
        if (at < steps.size() && seen == steps[at]) ++at;
    EXPECT_EQ(at, steps.size()) << "missing " << (at < steps.size() ? steps[at] : "");
    // The service answered after two rings itself; the modem's own auto-answer is off.
    EXPECT_EQ(f.modem.sRegister(0), 0);
    // ATA is the command that picks up the call, so as the last one sent it confirms that the
    // program answered and sent the modem no further commands.
    EXPECT_EQ(f.commands(kOfficePort).back(), "ATA");
    EXPECT_NE(f.ask("*IDN?").find("NORVANE,AXR-605/M0"), std::string::npos);
}

TEST(TapiAutoAnswer, NoCallAndCancel) {
    {
        SCOPED_TRACE("the wait reaches its deadline");
        DialFixture f({}, kOfficePort, kOneModem);  // nobody calls
        telephonyMode(f, 2);
        f.t.dialogs.expect("No call was answered.");
        const int64_t start = f.t.loop.nowMs();
        EXPECT_FALSE(f.t.sys->connection.ConnectLink());
        // The full wait passes on virtual time, so it costs the test no real waiting.
        EXPECT_GE(f.t.loop.nowMs() - start, nvx::dialup::Dialup::kAnswerWaitMs);
        // Unlike a failed dial, a wait that nobody answers leaves no code in settings.Port.
        EXPECT_EQ(f.t.sys->settings.Port, 2);  // untouched
        EXPECT_FALSE(f.connectedControls());
        EXPECT_FALSE(f.t.ports.isOpen(kOfficePort));
    }
    {
        SCOPED_TRACE("Cancel");
        DialFixture f({}, kOfficePort, kOneModem);
        telephonyMode(f, 2);
        // Cancel after one minute has to fall inside the answer wait; otherwise the deadline would
        // end the wait first and show its message.
        f.t.loop.callAfter(60000,
                           [&f] { f.t.loop.post([&f] { f.t.sys->dialup.Cancel_Click(); }); });
        f.t.sys->connection.ConnectLink();
        // Compares the clock itself, not a difference, which relies on the virtual time starting
        // near zero in a new system.
        EXPECT_LT(f.t.loop.nowMs(), 61000);
        EXPECT_FALSE(f.connectedControls());
        EXPECT_FALSE(f.t.ports.isOpen(kOfficePort));
        EXPECT_FALSE(f.t.sys->dialup.ConnectStatus.visible);
        // Cancelling must also shut the telephony session down, beyond closing the port and hiding
        // the status.
        EXPECT_FALSE(f.t.sys->dialup.telephony.initialised());
    }
}
