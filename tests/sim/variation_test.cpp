// The cycler that varies what its documents leave open: every form it
// chooses keeps what the documents promise, the same seed makes the same
// choices, every choice is reached, and the reply styles and the line's
// pace both ways show on the wire.
#include "sim/Variation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/MemoryPort.h"
#include "platform/Serial.h"
#include "platform/VirtualEventLoop.h"
#include "sim/MemoryAttach.h"
#include "sim/SRecord.h"
#include "sim/SimHarness.h"

namespace nvx::sim::test {
namespace {

TEST(Variation, EveryChoiceKeepsWhatTheIdentificationPromisesAndIsReached) {
    struct ModelCase {
        Model model;
        char digit;
        size_t forms;  // the forms that can put this model's digit 18th
    };
    const size_t all = identificationForms().size();
    for (const ModelCase m :
         {ModelCase{Model::Helion, '0', all}, ModelCase{Model::Quorva, '2', all},
          ModelCase{Model::Bivex, '1', all - 2}}) {
        SCOPED_TRACE(toString(m.model));
        std::set<std::string> forms, ends;
        std::set<int> delays, rates, pieces;
        std::set<bool> unended, blank;
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            SimOptions o;
            o.model = m.model;
            o.serial = "S-" + std::to_string(seed);
            o.receiveMode = false;
            const Variation v = vary(seed, o);
            SCOPED_TRACE(v.describe());
            ASSERT_GE(v.identification.size(), 18u);
            EXPECT_EQ(v.identification[17], m.digit);
            EXPECT_EQ(serialOf(v.identification), o.serial);
            EXPECT_EQ(vary(seed, o).describe(), v.describe());

            // The cycler answers with it and knows itself by its serial.
            v.applyTo(o);
            SimHarness h(o);
            EXPECT_EQ(h.sim.serial(), o.serial);
            h.send("*IDN?");
            h.advance(v.replyDelayMs);
            EXPECT_EQ(h.take().rfind(v.identification + v.replies.lineEnd, 0), 0u);

            forms.insert(v.form);
            ends.insert(v.replies.lineEnd);
            delays.insert(v.replyDelayMs);
            rates.insert(v.pacing.baud);
            pieces.insert(v.pacing.chunkMax);
            unended.insert(v.replies.unendedLastReplies);
            blank.insert(v.replies.blankLineAfter);
        }
        EXPECT_EQ(forms.size(), m.forms);
        EXPECT_EQ(ends.size(), variedLineEnds().size());
        EXPECT_EQ(delays.size(), variedReplyDelaysMs().size());
        EXPECT_EQ(rates.size(), variedBitRates().size());
        EXPECT_EQ(pieces.size(), variedPieces().size());
        EXPECT_EQ(unended.size(), 2u);
        EXPECT_EQ(blank.size(), 2u);
    }
    // Another seed, other choices.
    std::set<std::string> described;
    for (uint64_t seed = 1; seed <= 8; ++seed) described.insert(vary(seed, {}).describe());
    EXPECT_GT(described.size(), 4u);
}

// Which replies may go without a line end: only those after which the
// cycler waits for the next command. Lines read whole keep theirs.
TEST(Variation, ReplyStylesEndEachKindOfReplyAsDescribed) {
    struct Case {
        const char* name;
        ReplyStyle style;
        std::string idn, mask, error;
    };
    const std::string id = "NORVANE,AXR-605/M0,H10042,3.05";
    const std::vector<Case> cases = {
        {"ours", {}, id + "\r\n", "Flash mask 33277 OK\r\n", "E7 wrong test mode code\r\n"},
        {"CR",
         {"\r", false, false},
         id + "\r",
         "Flash mask 33277 OK\r",
         "E7 wrong test mode code\r"},
        {"LF, blank lines",
         {"\n", false, true},
         id + "\n\n",
         "Flash mask 33277 OK\n\n",
         "E7 wrong test mode code\n\n"},
        {"last replies unended",
         {"\r\n", true, true},
         id + "\r\n\r\n",
         "Flash mask 33277 OK",
         "E7 wrong test mode code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o;
        o.replies = c.style;
        SimHarness h(o);
        h.send("*IDN?");
        EXPECT_EQ(h.take(), c.idn);
        h.send("flashmask 33277;");
        EXPECT_EQ(h.take(), c.mask);
        h.send("TESTMODE 1;");
        EXPECT_EQ(h.take(), c.error);
        // A section's progress line is always ended: a record follows at once.
        h.prepareFlash(Model::Helion);
        h.send(flashCommand("JUMP", 0));
        h.take();
        h.advance(3000);
        h.send(formatSRecord(2, 0, "data"));
        EXPECT_EQ(h.take(), ".. JUMP 1 records" + c.style.lineEnd +
                                (c.style.blankLineAfter ? c.style.lineEnd : ""));
    }
}

TEST(Variation, AGivenIdentificationNamesTheSerialNumber) {
    SimOptions o;
    o.identification = "norvane inc, AXR-605 , h77 ,";
    SimHarness h(o);
    EXPECT_EQ(h.sim.serial(), "h77");
    h.send("Reset h77");
    EXPECT_EQ(h.take(), "");
    h.send("Reset H10042");
    EXPECT_EQ(h.take().rfind("E6", 0), 0u);
    EXPECT_EQ(serialOf("A,B"), "");
}

// What the program writes crosses the line at its bit rate too: a 78-byte
// record takes 321 ms to its CR at 2400 bit/s, and two lines written at once
// reach the cycler one after the other.
TEST(Variation, ThePacedLineCarriesTheProgramsBytesAtItsRate) {
    platform::VirtualEventLoop loop;
    platform::MemoryPortBackend ports;
    platform::SerialLibrary serial(ports, loop);
    CyclerSim sim({}, virtualClock(loop));
    Pacing pacing;
    pacing.baud = 2400;
    attachToMemoryPort(sim, ports, 1, loop, 0, pacing);
    ASSERT_EQ(serial.ComOpen("com", 1, 9600, 8, 1, 1, 16384, 16384), 1);
    const std::string record = formatSRecord(2, 0, std::string(32, 'x'));
    ASSERT_EQ(record.size(), 76u);
    serial.ComPuts(1, record + "\r\n*IDN?\r\n");
    loop.advance(320);
    EXPECT_TRUE(sim.lines().empty());
    loop.advance(10);
    ASSERT_EQ(sim.lines().size(), 1u);
    loop.advance(29);
    EXPECT_EQ(sim.lines().size(), 2u) << "7 more bytes take 29.2 ms";
    // The reply comes back at the same pace: 32 bytes, 133 ms.
    // The replies come back at the same pace, each whole once its last
    // byte is in: the record's error (29 bytes, 121 ms) from 321 ms, the
    // identification (32 bytes, 133 ms) after it.
    auto waitingAt = [&](int64_t ms) {
        loop.advance(ms - loop.nowMs());
        return serial.ComStatus(1);
    };
    EXPECT_EQ(waitingAt(440), 0);
    EXPECT_EQ(waitingAt(443), 29);
    EXPECT_EQ(waitingAt(574), 29);
    EXPECT_EQ(waitingAt(577), 61);
}

}  // namespace
}  // namespace nvx::sim::test
