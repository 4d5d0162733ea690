// Identification, status check and reset against the in-process simulated
// cycler, on virtual time.
#include "link/Cycler.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/CyclerSim.h"
#include "sim/MemoryAttach.h"
#include "support/CyclerVariant.h"
#include "support/TestSystem.h"

namespace nvx::test {
namespace {

using sim::Model;

// InitCommCycler and ResetCycler both end in this text when their writes keep failing, even though
// it names only the first.
const char* const kCannotCommunicate = "Cannot communicate with Helion: InitCommCycler()";
const char* const kCheckingBoot = "Initialization was unsuccessful, checking for Boot mode.";
const char* const kNoCommunications = "Initialization was unsuccessful, No communications!";

// The system and the simulated cycler share the virtual clock of t.loop, so waits of several
// seconds cost no real time and sleptMs() can be compared exactly. A test has to call cycler()
// before it sends anything that needs an answer.
class CyclerTest : public ::testing::Test {
protected:
    // A simulated cycler on the System's port.
    sim::CyclerSim& cycler(sim::SimOptions options = {}) {
        // A second call in the same test would destroy the first simulator and leave the reference
        // returned earlier dangling.
        m_sim = std::make_unique<sim::CyclerSim>(options, sim::virtualClock(t.loop));
        sim::attachToMemoryPort(*m_sim, t.ports, port(), t.loop);
        return *m_sim;
    }
    app::System& sys() { return *t.sys; }
    link::LinkState& link() { return t.sys->link; }
    int port() const { return t.sys->settings.Port; }
    // The link keeps the line ends of the reply, so the dialog text and link().Identification are
    // both compared with this same string.
    std::string idnReply(const sim::CyclerSim& c) const { return c.identification() + "\r\n\r\n"; }

    TestSystem t;
    // Declared after t and therefore destroyed before it, while the ports and the loop it was
    // attached to still exist.
    std::unique_ptr<sim::CyclerSim> m_sim;
};

// ---- InitCommCycler ----

TEST_F(CyclerTest, IdentifiesTheCyclerAndPutsItInTestMode) {
    auto& c = cycler();
    // The counter and Timer1 are given values that differ from the expected ones, so the zero and
    // the stopped timer below must come from InitCommCycler.
    link().CharsSent = 99;
    sys().timers.Timer1.start();
    t.dialogs.expect("Cycler information is : " + idnReply(c));
    sys().cycler.InitCommCycler();

    EXPECT_EQ(t.ports.written(port()), "*IDN?\r\nTESTMODE 6381;\r\n");
    EXPECT_TRUE(c.testMode());
    EXPECT_EQ(link().Identification, idnReply(c));
    EXPECT_FALSE(link().BootMode);
    EXPECT_EQ(link().CharsSent, 0);
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_FALSE(sys().timers.Timer3.enabled());
    // A write, one poll, the test-mode write.
    EXPECT_EQ(t.loop.sleptMs(), 100 + 500 + 100);
}

TEST_F(CyclerTest, AReplyTakenInByTheSixthPollIsTheIdentification) {
    sim::SimOptions o;
    // The write takes 100 ms and the polls are 500 ms apart, which puts the fifth at 2600 ms and
    // the sixth at 3100 ms. A reply after 3000 ms falls between them, so only the last poll can
    // catch it.
    o.faults.replyDelayMs = 3000;  // the sixth poll is 3100 ms after the question
    auto& c = cycler(o);
    t.dialogs.expect("Cycler information is : " + idnReply(c));
    sys().cycler.InitCommCycler();
    EXPECT_EQ(link().Identification, idnReply(c));
}

TEST_F(CyclerTest, ACyclerThatAnswersOnlyTheBootQueryIsInBootMode) {
    sim::SimOptions o;
    o.bootMode = true;
    cycler(o);
    // Boot mode sets the flag but must not overwrite an identification from before, so one is
    // planted here.
    link().Identification = "earlier";
    t.dialogs.expect(kCheckingBoot).expect("Cycler information is : **BOOT Mode**");
    sys().cycler.InitCommCycler();

    // The identification is asked once more after the boot loader's answer.
    EXPECT_EQ(t.ports.written(port()), "*IDN?\r\nFLASH?\r\n*IDN?\r\n");
    EXPECT_TRUE(link().BootMode);
    EXPECT_EQ(link().Identification, "earlier");
    EXPECT_FALSE(sys().timers.Timer3.enabled());
}

TEST_F(CyclerTest, AnUnendedBootGreetingBegunAtTheSixthPollIsBootMode) {
    // The boot loader's greeting has no line end: it counts once it has been
    // quiet a second, even when it began arriving at the last poll.
    sim::SimOptions o;
    o.bootMode = true;
    // The greeting begins after the fifth poll at 2600 ms and is at most 150 ms old at the sixth,
    // at 3100 ms. The wait therefore has to go on past the last poll until the quiet second is
    // over.
    o.faults.replyDelayMs = 2950;
    cycler(o);
    t.dialogs.expect(kCheckingBoot).expect("Cycler information is : **BOOT Mode**");
    sys().cycler.InitCommCycler();
    EXPECT_TRUE(link().BootMode);
    // rfind with position 0 tests for a prefix, so whatever follows the greeting does not matter.
    EXPECT_EQ(link().LastReply.rfind("Boot loader ready", 0), 0u) << link().LastReply;
}

// A running cycler answers the boot-mode query too. Only a cycler that
// then still does not identify itself, and did not answer with an error,
// is in its boot loader.
TEST_F(CyclerTest, ARunningCyclerThatAnswersTheBootQueryIsNotInBootMode) {
    struct Case {
        const char* name;
        const char* flashAnswer;
        int lost;  // identification answers lost on the line
        bool identified, bootMode;
    };
    // With one answer lost, the repeated *IDN? gets through and settles the matter, whatever
    // FLASH? returned. With two lost, the FLASH? answer decides: "E05 unknown command" means no
    // communications, "FLASH 0" means boot mode.
    const Case cases[] = {
        {"error reply, identifies when asked again", "E05 unknown command\r\n", 1, true, false},
        {"other reply, identifies when asked again", "FLASH 0\r\n", 1, true, false},
        {"unended reply, identifies when asked again", "?", 1, true, false},
        {"error reply, never identifies", "E05 unknown command\r\n", 2, false, false},
        {"other reply, never identifies", "FLASH 0\r\n", 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSystem ts;
        sim::CyclerSim cy({}, sim::virtualClock(ts.loop));
        CyclerVariant variant;
        variant.runningFlashAnswer = c.flashAnswer;
        variant.lostIdentifications = c.lost;
        // The literal 2 is the port that a default TestSystem is set to. The tests with their own
        // system per case rely on it throughout.
        attachVariant(cy, variant, ts.ports, 2, ts.loop);
        ts.dialogs.expect(kCheckingBoot);
        if (c.identified)
            ts.dialogs.expect("Cycler information is : " + cy.identification() + "\r\n\r\n");
        else if (c.bootMode)
            ts.dialogs.expect("Cycler information is : **BOOT Mode**");
        else
            ts.dialogs.expect(kNoCommunications);
        ts.sys->cycler.InitCommCycler();
        EXPECT_EQ(ts.sys->link.BootMode, c.bootMode);
        EXPECT_EQ(ts.sys->link.Identification.empty(), !c.identified);
        // The test-mode command goes out only after an identification, so the simulator's mode
        // must follow c.identified.
        EXPECT_EQ(cy.testMode(), c.identified);
        EXPECT_EQ(ts.dialogs.shown().size(), 2u);
    }
}

TEST_F(CyclerTest, SilenceEndsInNoCommunications) {
    sim::SimOptions o;
    o.faults.silent = true;
    cycler(o);
    link().Identification = "earlier";
    // Set beforehand to show that a failed attempt leaves the earlier flag standing and does not
    // clear it.
    link().BootMode = true;
    t.dialogs.expect(kCheckingBoot).expect(kNoCommunications);
    sys().cycler.InitCommCycler();

    EXPECT_EQ(link().Identification, "earlier");
    EXPECT_TRUE(link().BootMode);
    EXPECT_TRUE(sys().timers.Timer3.enabled());
    // Two questions, each one write and six polls, make 6200 ms. After silence on FLASH? the
    // identification is not asked a third time, which would add another wait.
    EXPECT_EQ(t.loop.sleptMs(), 2 * (100 + 6 * 500));
    EXPECT_EQ(t.dialogs.shown().size(), 2u);
}

TEST_F(CyclerTest, WritesAreTriedSixTimes) {
    struct Case {
        const char* name;
        int failIdn;    // failed writes of the identification query
        int failLater;  // failed writes from the boot-mode query on
        bool silent;
        std::vector<std::string> boxes;
        std::string wire;
    };
    // Six failures use up all the tries, so the query never reaches the wire and the attempt is
    // given up. Five leave the sixth try, which goes out once and is followed by the normal
    // exchange.
    const std::vector<Case> cases = {
        {"identification query never goes out", 6, 0, false, {kCannotCommunicate}, ""},
        {"sixth try of the identification query goes out",
         5,
         0,
         false,
         {"Cycler information is : NORVANE,AXR-605/M0,H10042,3.05\r\n\r\n"},
         "*IDN?\r\nTESTMODE 6381;\r\n"},
        {"boot-mode query never goes out",
         0,
         6,
         true,
         {kCheckingBoot, kCannotCommunicate},
         "*IDN?\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSystem ts;
        sim::SimOptions o;
        o.faults.silent = c.silent;
        sim::CyclerSim cy(o, sim::virtualClock(ts.loop));
        sim::attachToMemoryPort(cy, ts.ports, 2, ts.loop);
        // Armed before the call, so these failures hit the identification query. The later ones
        // are armed at 1000 ms, when that query is already out and its wait, which ends at 3100
        // ms, is still running.
        ts.ports.failWrites(2, c.failIdn);
        // The boot-mode query follows the six polls of the first wait.
        if (c.failLater) ts.loop.callAt(1000, [&] { ts.ports.failWrites(2, c.failLater); });
        for (const auto& b : c.boxes) ts.dialogs.expect(b);
        ts.sys->cycler.InitCommCycler();
        EXPECT_EQ(ts.ports.written(2), c.wire);
        EXPECT_EQ(ts.dialogs.shown().size(), c.boxes.size());
        // The last box tells how the attempt ended. The elements are std::string, so this compares
        // the text and not the pointers.
        EXPECT_EQ(ts.sys->link.Identification.empty(), c.boxes.back() == kCannotCommunicate);
        if (c.boxes.back() == kCannotCommunicate) {
            EXPECT_TRUE(ts.sys->timers.Timer3.enabled());
            EXPECT_FALSE(ts.sys->timers.Timer1.enabled());
        }
    }
}

TEST_F(CyclerTest, TestModeThatCannotBeWrittenLeavesTheIdentificationAlone) {
    auto& c = cycler();
    link().Identification = "earlier";
    // The test-mode command is the next write after the question.
    t.loop.callAt(300, [&] { t.ports.failWrites(port(), 1); });
    // One failed write is enough, because the test-mode command is not retried as the queries are.
    // The identification is still shown first, but it is stored only once test mode has been set.
    t.dialogs.expect("Cycler information is : " + idnReply(c)).expect("TM could not be set..");
    sys().cycler.InitCommCycler();
    EXPECT_EQ(link().Identification, "earlier");
    EXPECT_FALSE(c.testMode());
}

// ---- CyclerStatus ----

TEST_F(CyclerTest, StatusChecksTheConnectedModelAgainstTheChosenOne) {
    struct Case {
        Model connected;
        bool helionChosen, quorvaChosen;
        std::string message;  // empty: none
    };
    // A message is due when Helion and Quorva are crossed. A connected Bivex raises none, even
    // with Helion chosen.
    const std::vector<Case> cases = {
        {Model::Helion, false, true,
         "You can not update a AXR-628!  You must have a AXR-605 connected."},
        {Model::Quorva, true, false,
         "You can not update a AXR-605!  You must have a AXR-628 connected."},
        {Model::Helion, true, false, ""},
        {Model::Quorva, false, true, ""},
        {Model::Bivex, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::toString(c.connected) + std::string(" chosen helion=") +
                     (c.helionChosen ? "yes" : "no"));
        TestSystem ts;
        sim::SimOptions o;
        o.model = c.connected;
        o.receiveMode = false;
        sim::CyclerSim cy(o, sim::virtualClock(ts.loop));
        sim::attachToMemoryPort(cy, ts.ports, 2, ts.loop);
        ts.sys->startScreen.chooseModel(c.helionChosen, c.quorvaChosen);
        // Planted so that a leftover reply cannot pass for the new one: entry 2 below has to be
        // the serial number of this simulator.
        ts.sys->link.LastReply = "stale";
        ts.dialogs.expectPrefix("Cycler information is : ");
        if (!c.message.empty())
            ts.dialogs.expect(
                {c.message, ui::Answer::OK, ui::Buttons::OK, ui::Icon::Information, std::nullopt});
        ts.sys->cycler.CyclerStatus();

        EXPECT_EQ(ts.dialogs.shown().size(), c.message.empty() ? 1u : 2u);
        EXPECT_EQ(ts.sys->link.IdentificationFields[2], cy.serial());
        // Reopened after the identification.
        EXPECT_TRUE(ts.ports.isOpen(2));
        EXPECT_EQ(ts.ports.openCount(2), 2);
        // ConnectLink leaves the label alone, so this text shows that CyclerStatus also updates
        // it, as the port button does.
        EXPECT_EQ(ts.sys->form1.Label3.text, "Port 2 is open..");
    }
}

TEST_F(CyclerTest, StatusInBootModeKeepsTheEarlierFieldsAndSkipsTheModelCheck) {
    sim::SimOptions o;
    // A Quorva with Helion chosen would draw the mismatch message if the check ran. Only the two
    // boot-mode boxes are scripted, so the pairing shows that it is skipped.
    o.model = Model::Quorva;
    o.bootMode = true;
    cycler(o);
    sys().startScreen.chooseModel(true, false);
    link().Identification = "Norvane,AXR-605/M0,H10042,3.05\r\n";
    link().IdentificationFields = {"Norvane", "AXR-605/M0", "H10042", "old"};
    t.dialogs.expect(kCheckingBoot).expect("Cycler information is : **BOOT Mode**");
    sys().cycler.CyclerStatus();
    EXPECT_TRUE(link().BootMode);
    EXPECT_EQ(link().IdentificationFields[2], "H10042");
}

// ---- SplitIdentification ----

TEST_F(CyclerTest, SplitsTheIdentificationAtCommas) {
    struct Case {
        const char* name;
        std::string text;
        std::array<std::string, 4> fields;
    };
    // Recognisable old values make it visible which entries a call did not reach, since those keep
    // what they held.
    const std::array<std::string, 4> earlier = {"e0", "e1", "e2", "e3"};
    // A field is stored when the comma after it is met, so text behind the last comma is dropped:
    // "a,b,c,d,e" has four commas and stores a to d. Commas beyond the fourth store nothing. In
    // "a,b," the final comma is the last character and is not looked at, so only a is stored.
    const std::vector<Case> cases = {
        {"fourth field not stored",
         "Norvane,AXR-605/M0,H10042,3.05\r\n",
         {"Norvane", "AXR-605/M0", "H10042", "e3"}},
        {"quotes dropped", "\"Nor\"vane,\"AXR\",\"H1\",x\r\n", {"Norvane", "AXR", "H1", "e3"}},
        {"five fields fill all four", "a,b,c,d,e\r\n", {"a", "b", "c", "d"}},
        {"more delimiters than entries", "a,b,c,d,e,f,g\r\n", {"a", "b", "c", "d"}},
        {"last character never examined", "a,b,", {"a", "e1", "e2", "e3"}},
        {"no delimiter", "BOOT\r\n", earlier},
        {"empty", "", earlier},
        {"empty fields", ",,\r\n", {"", "", "e2", "e3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SplitIdentification writes into the link's fields in place, so they are refilled for
        // each case.
        link().IdentificationFields = earlier;
        sys().cycler.SplitIdentification(c.text, ',');
        EXPECT_EQ(link().IdentificationFields, c.fields);
    }
}

// ---- ResetCycler ----

TEST_F(CyclerTest, ResetCarriesTheIdentifiedSerialNumber) {
    auto& c = cycler();
    sys().startScreen.chooseModel(true, false);
    t.dialogs.expectPrefix("Cycler information is : ");
    // The status check supplies both things the reset test needs: the serial number in entry 2 of
    // the fields, and a simulator in test mode that the reset can take out of it.
    sys().cycler.CyclerStatus();
    ASSERT_TRUE(c.testMode());
    // Drops the identification traffic, so that the comparison below sees the reset command alone.
    t.ports.clearWritten(port());
    sys().settings.SEND_CRLF_WITH_CR = 0;  // the reset goes by LineTerminator
    link().CharsSent = 5;
    sys().cycler.ResetCycler();
    // Gives the simulator a little virtual time to act on the command before its mode is read.
    t.loop.advance(10);
    EXPECT_EQ(t.ports.written(port()), "Reset H10042\r\n");
    EXPECT_EQ(link().CharsSent, 0);
    EXPECT_FALSE(c.testMode());
    EXPECT_EQ(c.errorReplies(), 0);
}

TEST_F(CyclerTest, ResetAsksForTheSerialNumberWhenNoneIsKnown) {
    struct Case {
        std::optional<std::string> typed;
        std::string wire;
    };
    // A typed number goes out after "RESET" in capitals, whereas a number already known is sent
    // after "Reset". An empty entry and no entry at all both send just the line terminator.
    const std::vector<Case> cases = {
        {"Q20317", "RESET Q20317\r\n"},
        {"", "\r\n"},
        {std::nullopt, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        TestSystem ts;
        // No status check runs here, so the port and the line terminator that the reset depends on
        // are set up by hand and the serial number stays unknown.
        ts.sys->connection.OpenDirectPort();
        ts.sys->link.LineTerminator = "\r\n";
        ts.dialogs.expect({"Serial number not available, Please enter!", ui::Answer::OK,
                           ui::Buttons::OK, ui::Icon::Information, "Need Cycler Serial Number.."});
        ts.dialogs.expectInput(c.typed);
        ts.sys->cycler.ResetCycler();
        EXPECT_EQ(ts.ports.written(2), c.wire);
        ASSERT_EQ(ts.dialogs.prompts().size(), 1u);
        EXPECT_EQ(
            ts.dialogs.prompts()[0].prompt,
            "Please enter cycler serial number.  It is located on the backside of the cycler.");
        EXPECT_EQ(ts.dialogs.prompts()[0].title, "Cycler Serial Number..");
    }
}

TEST_F(CyclerTest, ResetThatCannotBeWrittenIsReported) {
    sys().connection.OpenDirectPort();
    link().IdentificationFields[2] = "H10042";
    link().LineTerminator = "\r\n";
    t.ports.failWrites(port(), 6);
    t.dialogs.expect(kCannotCommunicate);
    sys().cycler.ResetCycler();
    EXPECT_EQ(t.ports.written(port()), "");
    // Each failed try costs 100 ms. No poll time is added, because the reset does not wait for a
    // reply.
    EXPECT_EQ(t.loop.sleptMs(), 6 * 100);
}

}  // namespace
}  // namespace nvx::test
