// The command channel on virtual time: command lines out, the assembly of
// replies, the watcher's classes and its silence limit, the collector, and
// the service screen's terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSystem.h"

namespace nvx::test {
namespace {

// Drives the command channel of a whole TestSystem on a virtual clock: a test puts bytes on an
// in-memory port, advances the loop, then checks the link state, the form's texts, the timers and
// the dialogs. Two readers share the incoming bytes. The watcher, run by Timer1 every 40 ms, shows
// replies in Exchange1 and acts on error and completion lines, while the collector, CollectReply,
// leaves whole lines in LastReply. Both hold an unfinished line until its end or a second of
// quiet. A dialog opens inside a tick, so its expectation has to be registered before the advance
// that reaches that tick.
class CommandChannelTest : public ::testing::Test {
protected:
    // Opens the port that the tests read and write. The fatal assert keeps a test body from
    // running on a closed port. The screen is made visible so that the tests of a cancelled
    // upgrade can see it being hidden.
    void SetUp() override {
        sys().connection.OpenDirectPort();
        ASSERT_TRUE(t.ports.isOpen(port()));
        sys().form1.screen.visible = true;
    }
    app::System& sys() { return *t.sys; }
    link::LinkState& link() { return t.sys->link; }
    ui::Form1Model& form1() { return t.sys->form1; }
    int port() const { return t.sys->settings.Port; }
    // Queues a delivery on the loop, counted from the current virtual time, so an advance has to
    // follow before a reader can find the bytes. The callback holds its own copy of the text
    // because it runs after this call has returned.
    void cyclerSends(const std::string& bytes, int64_t afterMs = 0) {
        t.loop.callAfter(afterMs, [this, bytes] { t.ports.deliver(port(), bytes); });
    }

    TestSystem t;
};

// ---- assembling a tick's text ----

struct AssemblyCase {
    const char* name;
    std::string received;
    std::string boxBefore;
    std::string text;      // the tick's text
    std::string boxAfter;  // the receive box afterwards
};

// Each CR becomes CR LF CR while LF passes as it is, so "OK\r\n" gives "OK", "\r\n\r", "\n", which
// is the doubled line end expected. A backspace first eats the tick's own text and reaches into
// the box only when that text is empty. With "abc" in the box, "\b\bq\b\b" leaves "a", adds q,
// removes q and then erases the "a".
TEST_F(CommandChannelTest, AssemblesTheBytesWaitingIntoOneText) {
    const std::vector<AssemblyCase> cases = {
        {"CR LF doubles", "OK\r\n", "", "OK\r\n\r\n", ""},
        {"lone LF stays", "a\nb", "", "a\nb", ""},
        {"lone CR", "x\r", "", "x\r\n\r", ""},
        {"tab gets three spaces", "a\tb", "", "a\t   b", ""},
        {"backspace after bytes erases the byte before", "ab\bc", "old", "ac", "old"},
        {"backspace first erases the box", "\bz", "old", "z", "ol"},
        {"a backspace that finds the text empty erases the box", "\b\bq\b\b", "abc", "", ""},
        {"backspace on an empty box", "\b", "", "", ""},
        {"upper bytes pass as Windows-1252", "\x80\xe9", "", "\x80\xe9", ""},
        {"nothing waiting", "", "keep", "", "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the other terminator so that the check below proves the call sets CR LF
        // itself, even when no bytes are waiting.
        link().LineTerminator = "\r";
        form1().Exchange1.text = c.boxBefore;
        t.ports.deliver(port(), c.received);
        EXPECT_EQ(sys().channel.AssembleReply(), c.text);
        EXPECT_EQ(form1().Exchange1.text, c.boxAfter);
        EXPECT_EQ(link().LineTerminator, "\r\n");
        EXPECT_EQ(t.serial.ComStatus(port()), 0);
    }
}

// ---- sending command lines ----

TEST_F(CommandChannelTest, SendCommandTerminatesCountsAndStartsTheWatcher) {
    struct Case {
        int16_t crlf;
        std::string wire;
    };
    // Both counters grow by the 16 characters of the record alone: 10 + 16 = 26 and 3 + 16 = 19.
    // The terminator is left out, which is why the labels agree for the one-byte and the two-byte
    // line end.
    for (const Case& c : {Case{1, "S00600004844521B\r\n"}, Case{0, "S00600004844521B\r"}}) {
        SCOPED_TRACE(c.crlf);
        sys().settings.SEND_CRLF_WITH_CR = c.crlf;
        link().CharsSent = 10;
        link().FileCharsSent = 3;
        link().RecordCounter = 7;
        t.ports.clearWritten(port());
        // The first round leaves the timer running, so without this stop the second round could
        // not tell that SendCommand starts it.
        sys().timers.Timer1.stop();
        sys().channel.SendCommand("S00600004844521B");
        EXPECT_EQ(t.ports.written(port()), c.wire);
        EXPECT_EQ(link().CharsSent, 26);
        EXPECT_EQ(link().FileCharsSent, 19);
        EXPECT_EQ(form1().Label4.text, "26");
        EXPECT_EQ(form1().Label11.text, "19");
        EXPECT_EQ(form1().Label5.text, "7");
        EXPECT_TRUE(sys().timers.Timer1.enabled());
    }
}

TEST_F(CommandChannelTest, SendCommandShowsAFailedWriteAndAnUnsetRecordCounter) {
    // Only the next write fails. The second send goes out, and its count replaces the failure text
    // in the label.
    t.ports.failWrites(port(), 1);
    sys().channel.SendCommand("flash 0");
    EXPECT_EQ(form1().Label4.text, "command send failed,retry..");
    EXPECT_EQ(form1().Label5.text, "");
    EXPECT_EQ(link().CharsSent, 7);  // counted although it did not go out
    // The count reaches 14 because both attempts of 7 characters are in it.
    sys().channel.SendCommand("flash 0");
    EXPECT_EQ(form1().Label4.text, "14");
}

TEST_F(CommandChannelTest, EmptySendCommandEndsTheStream) {
    // Sends a real line first, so that Timer1 is running and the count is 2. The empty command
    // must then stop the timer, yet leave the count alone and write nothing, not even a line end.
    sys().channel.SendCommand("S1");
    sys().timers.Timer5.start();
    link().Streaming = true;
    form1().Exchange1.text = "progress";
    t.ports.clearWritten(port());
    sys().channel.SendCommand("");
    EXPECT_EQ(t.ports.written(port()), "");
    EXPECT_EQ(form1().Exchange1.text, "");
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_FALSE(sys().timers.Timer5.enabled());
    EXPECT_FALSE(link().Streaming);
    EXPECT_EQ(link().CharsSent, 2);
    EXPECT_EQ(form1().Label4.text, "2");
}

// ---- the reply watcher ----

TEST_F(CommandChannelTest, WatcherShowsArrivalsAtTheEndOfTheBox) {
    form1().Exchange1.text = "before|";
    sys().timers.Timer1.start();
    // Arrives between ticks and is read by the one at 40 ms.
    cyclerSends("Ready\r\n", 10);
    t.loop.advance(40);
    EXPECT_EQ(form1().Exchange1.text, "before|Ready\r\n\r\n");
}

// A long session keeps the end of what arrived, from a line start, and
// the box stays bounded however long it runs.
TEST_F(CommandChannelTest, TheReceiveBoxKeepsALongSessionsEnd) {
    // Sends far more text than the box may hold, one line per tick, and measures the box after
    // every tick so that a brief overshoot would show too.
    sys().timers.Timer1.start();
    size_t longest = 0;
    for (int i = 0; i < 3000; ++i) {
        cyclerSends("reading " + std::to_string(i) + " of a long run\r\n");
        t.loop.advance(40);
        longest = std::max(longest, form1().Exchange1.text.size());
    }
    const std::string& box = form1().Exchange1.text;
    EXPECT_LE(longest, ui::Form1Model::kTerminalCap);
    // Trimming moves on to the next line start, so the box may fall a little short of the kept
    // size. The longest line here takes 30 characters with its doubled line end, well within the
    // 64 allowed.
    EXPECT_GE(box.size(), ui::Form1Model::kTerminalKeep - 64);
    // The last line is 26 characters plus the four of the doubled line end, so it must start
    // exactly 30 from the end.
    EXPECT_EQ(box.rfind("reading 2999 of a long run\r\n\r\n"), box.size() - 30);
    EXPECT_EQ(box.find("reading "), 0u);
}

TEST_F(CommandChannelTest, ALostDeviceIsShownOnTheTerminalAndTheLabelOnce) {
    form1().Exchange1.text = "before|";
    sys().timers.Timer1.start();
    t.loop.callAfter(10, [this] { t.ports.loseDevice(port(), "the device has hung up"); });
    // Runs ten ticks, nearly all of them after the loss, so a message repeated on each tick would
    // show up in the box.
    t.loop.advance(400);
    EXPECT_EQ(form1().Label3.text, "Port 2 lost: the device has hung up");
    EXPECT_EQ(form1().Exchange1.text, "before|\r\nPort 2 lost: the device has hung up\r\n");
}

// The watcher counts a tick as silent only while Busy is set. At 40 ms a tick, the 200th falls at
// 8000 ms and the 201st at 8040 ms, so the two advances stop 1 ms before the limit and then
// exactly on it.
TEST_F(CommandChannelTest, SilenceWhileBusyGivesUpOnThe201stTick) {
    link().Busy = true;
    link().Streaming = true;
    link().ImageIndex = 4;
    link().FlashInitState = 5;
    link().SequenceStep = 2;
    sys().timers.Timer1.start();
    sys().timers.Timer3.start();
    sys().timers.Timer4.start();
    sys().timers.Timer5.start();
    sys().timers.Timer6.start();
    sys().timers.Timer7.start();
    // Only the watcher acts here: the other timers keep their switches but
    // do nothing when they tick.
    for (auto* timer :
         {&sys().timers.Timer4, &sys().timers.Timer5, &sys().timers.Timer6, &sys().timers.Timer7})
        timer->setOnTick([] {});
    // The far end takes whatever is written and answers nothing, so the silence is unbroken.
    t.ports.attach(port(), [](const std::string&) {});

    t.loop.advance(8039);
    EXPECT_EQ(link().NoReplyTicks, 200);
    EXPECT_TRUE(t.dialogs.shown().empty());

    t.dialogs.expect(
        "No response from Cycler.  Make sure serial cable is attached correctly from PC to "
        "Cycler.");
    // A sequenced run ends with where that leaves the user.
    t.dialogs.expectPrefix("The upgrade has NOT been completed: writing the new firmware failed.");
    t.loop.advance(1);
    EXPECT_FALSE(t.ports.isOpen(port()));
    EXPECT_EQ(form1().Label3.text, "Port 2 is closed");
    EXPECT_EQ(link().NoReplyTicks, 0);
    EXPECT_FALSE(link().Busy);
    EXPECT_FALSE(link().Streaming);
    EXPECT_EQ(link().ImageIndex, 0);
    // Giving up puts this back to 1, not 0, while SequenceStep keeps its value and Timer3 keeps
    // running. Code that starts the next run finds the state in this form.
    EXPECT_EQ(link().FlashInitState, 1);
    EXPECT_EQ(link().SequenceStep, 2);
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_FALSE(sys().timers.Timer5.enabled());
    EXPECT_FALSE(sys().timers.Timer6.enabled());
    EXPECT_TRUE(sys().timers.Timer3.enabled());
    // The whole upgrade run stops: no timer picks it up again by itself.
    EXPECT_FALSE(sys().timers.Timer4.enabled());
    EXPECT_FALSE(sys().timers.Timer7.enabled());
    EXPECT_FALSE(form1().screen.visible);
}

// The byte is read by the 200th tick, which sets the count back to 0 just before the limit. The
// next 200 silent ticks run to 16000 ms, and the one at 16040 ms gives up.
TEST_F(CommandChannelTest, OneByteRestartsTheSilenceCount) {
    link().Busy = true;
    sys().timers.Timer1.start();
    cyclerSends(".", 7990);  // taken in by the tick at 8000 ms, the 200th
    t.loop.advance(8000);
    EXPECT_EQ(link().NoReplyTicks, 0);
    // The lone "." has no line end, so it is held and let go after a second of quiet. Letting it
    // go is not an arrival and must not restart the count, or the limit would be reached later
    // than checked here.
    t.loop.advance(8039);
    EXPECT_TRUE(t.dialogs.shown().empty());
    t.dialogs.expectPrefix("No response from Cycler.");
    t.loop.advance(1);
    EXPECT_FALSE(link().Busy);
}

TEST_F(CommandChannelTest, SilenceIsNotCountedWhileNoStepIsBusy) {
    sys().timers.Timer1.start();
    // Five hundred ticks, well past the limit of a busy step, leave the count at 0 and the watcher
    // running.
    t.loop.advance(20000);
    EXPECT_EQ(link().NoReplyTicks, 0);
    EXPECT_TRUE(sys().timers.Timer1.enabled());
}

// A line that begins with C ends the section: the old box text goes, Streaming is cleared, and the
// box starts again with that line. What follows in the same tick is kept behind it.
TEST_F(CommandChannelTest, SectionDoneReplyStartsAFreshBoxAndIsShownOnce) {
    form1().Exchange1.text = "old progress";
    link().Streaming = true;
    link().Busy = true;
    link().NoReplyTicks = 150;
    sys().timers.Timer1.start();
    cyclerSends("C JUMP\r\nnext\r\n", 5);
    t.loop.advance(40);
    EXPECT_EQ(form1().Exchange1.text, "C JUMP\r\n\r\nnext\r\n\r\n");
    EXPECT_FALSE(link().Streaming);
    EXPECT_EQ(link().NoReplyTicks, 0);
    EXPECT_TRUE(t.dialogs.shown().empty());
}

// A line that begins with E counts one more packet error and ends the run. The error text itself
// stays out of the box, the port is closed, and the timers and link state return to where a new
// run can start.
TEST_F(CommandChannelTest, ErrorReplyCancelsTheUpgrade) {
    link().Busy = true;
    link().Streaming = true;
    link().ImageIndex = 3;
    link().PacketErrors = 1;
    form1().Exchange1.text = "shown";
    for (auto* timer :
         {&sys().timers.Timer1, &sys().timers.Timer4, &sys().timers.Timer5, &sys().timers.Timer6})
        timer->start();
    cyclerSends("E bad checksum\r\n", 5);
    t.dialogs.expect("You have received a packet error, Upgrade cancelled.");
    t.dialogs.expectPrefix("The upgrade has NOT been completed: writing the new firmware failed.");
    t.loop.advance(40);

    EXPECT_EQ(link().PacketErrors, 2);
    EXPECT_EQ(form1().Label8.text, "2");
    EXPECT_EQ(form1().Exchange1.text, "shown");
    EXPECT_FALSE(t.ports.isOpen(port()));
    EXPECT_FALSE(form1().screen.visible);
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_FALSE(sys().timers.Timer5.enabled());
    // The upgrade stays cancelled: the user starts a new run.
    EXPECT_FALSE(sys().timers.Timer4.enabled());
    EXPECT_FALSE(sys().timers.Timer6.enabled());
    EXPECT_FALSE(link().Busy);
    EXPECT_FALSE(link().Streaming);
    EXPECT_EQ(link().ImageIndex, 0);
    EXPECT_EQ(link().FlashInitState, 1);
}

TEST_F(CommandChannelTest, ZmodemStartIsReportedOnlyWhenDetectionIsOn) {
    // The literal is split after \x18 because a hex escape takes in every hex digit that follows,
    // and the B and the digits after it would otherwise become part of the escape.
    const std::string start = std::string("rz\r**\x18") + "B0100000023be50\r\n";
    sys().timers.Timer1.start();
    cyclerSends(start, 5);
    t.loop.advance(40);
    EXPECT_TRUE(sys().timers.Timer1.enabled());
    EXPECT_NE(form1().Exchange1.text.find("B0100000023be50"), std::string::npos);

    // A reply that merely contains the two letters is a reply.
    sys().settings.ZMODEM_RECEIVE_DETECT = true;
    form1().Exchange1.text.clear();
    cyclerSends("quartz ready\r\n", 5);
    t.loop.advance(40);
    EXPECT_TRUE(sys().timers.Timer1.enabled());
    EXPECT_EQ(form1().Exchange1.text, "quartz ready\r\n\r\n");

    // The start sequence hands the port to the ZMODEM receive window.
    sys().settings.PROTOCOL_DIRECTORY = "C:\\received";
    form1().Exchange1.text.clear();
    // Switched on so that the test can see the handover stop the collector as well as the watcher.
    // Two readers on one port would take bytes from each other.
    sys().timers.Timer3.start();
    cyclerSends(start, 5);
    t.loop.advance(40);
    EXPECT_FALSE(sys().timers.Timer1.enabled());
    EXPECT_FALSE(sys().timers.Timer3.enabled()) << "the collector would read the engine's bytes";
    EXPECT_EQ(form1().Exchange1.text, "");
    const auto& w = sys().transferWindows.window(ui::TransferItem::ZmodemReceive);
    EXPECT_TRUE(w.model.screen.visible);
    EXPECT_TRUE(w.running());
    // A direct call of the collector meanwhile starts nothing twice.
    sys().channel.CollectReply();
    EXPECT_TRUE(t.dialogs.shown().empty());
}

TEST_F(CommandChannelTest, AZmodemStartSplitAcrossReadsIsStillAStart) {
    // A paced line hands the start over in pieces; a read may take "rz"
    // before the rest has come.
    sys().settings.ZMODEM_RECEIVE_DETECT = true;
    sys().settings.PROTOCOL_DIRECTORY = "C:\\received";
    // Cuts the start at four places before its second asterisk. The first piece comes at 5 ms and
    // is read at 40 ms, the rest comes at 45 ms and is read at 80 ms, so no single read sees the
    // whole sequence.
    for (const std::string first : {"r", "rz", "rz\r", "rz\r*"}) {
        SCOPED_TRACE(first);
        // A fresh system for each cut, since a successful round ends with the receive window
        // running and Timer1 off.
        TestSystem ts;
        ts.sys->settings = sys().settings;
        ts.sys->connection.OpenDirectPort();
        const int p = ts.sys->settings.Port;
        ts.sys->timers.Timer1.start();
        const std::string start = std::string("rz\r**\x18") + "B0100000023be50\r\n";
        ts.loop.callAfter(5, [&ts, p, first] { ts.ports.deliver(p, first); });
        ts.loop.callAfter(
            45, [&ts, p, rest = start.substr(first.size())] { ts.ports.deliver(p, rest); });
        ts.loop.advance(200);
        EXPECT_FALSE(ts.sys->timers.Timer1.enabled());
        EXPECT_TRUE(ts.sys->transferWindows.window(ui::TransferItem::ZmodemReceive).running());
    }
}

// ---- replies that arrive in pieces ----

const char* const kPacketError = "You have received a packet error, Upgrade cancelled.";

struct Arrival {
    int64_t atMs;
    std::string bytes;
};

// Judging each read by its first letter would go wrong on split lines. "writing EX" is read at 40
// ms and "EC..." at 80 ms, and the second piece alone looks like an error reply. Held and joined,
// the line starts with w and is merely shown. Lines within one tick are classed one by one, so
// text before an error still reaches the box.
TEST_F(CommandChannelTest, WatcherClassesWholeLinesOnlyInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::string box;  // afterwards, from "old|"
        bool packetError;
        bool confirmed;
    };
    const std::vector<Case> cases = {
        {"an E inside a split line",
         {{5, "writing EX"}, {45, "EC...\r\n"}},
         "old|writing EXEC...\r\n\r\n",
         false,
         false},
        {"a maker field split before its E",
         {{5, "NORVAN"}, {45, "E,AXR-605/M0,H10042,3.05\r\n"}},
         "old|NORVANE,AXR-605/M0,H10042,3.05\r\n\r\n",
         false,
         false},
        {"a Complete split",
         {{5, "Comp"}, {45, "lete EXEC: 20 records\r\n"}},
         "Complete EXEC: 20 records\r\n\r\n",
         false,
         true},
        {"a CR LF split before the next line",
         {{5, "writing JUMP...\r"}, {45, "\nComplete JUMP\r\n"}},
         "Complete JUMP\r\n\r\n",
         false,
         true},
        {"a Complete after another line of the tick",
         {{5, ".. EXEC 3 records\r\nComplete EXEC\r\n"}},
         "Complete EXEC\r\n\r\n",
         false,
         true},
        {"an error after another line of the tick",
         {{5, ".. EXEC 3 records\r\nE2 checksum\r\n"}},
         "old|.. EXEC 3 records\r\n\r\n",
         true,
         false},
        {"an error line after a split one",
         {{5, "writing EX"}, {45, "EC...\r\nE4 guard\r\n"}},
         "old|writing EXEC...\r\n\r\n",
         true,
         false},
        // A reply left without its line end is whole once the line has
        // been quiet for the hold; a pause shorter than that is inside a line.
        {"an unended error reply cancels after the hold", {{5, "E12 guard"}}, "old|", true, false},
        {"an unended Complete confirms after the hold",
         {{5, "Complete EXEC: 20 records"}},
         "Complete EXEC: 20 records",
         false,
         true},
        {"a pause inside a line shorter than the hold",
         {{5, "writing "}, {800, "EXEC...\r\n"}},
         "old|writing EXEC...\r\n\r\n",
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An error case closes the port and a Complete sets SectionConfirmed, so the cases cannot
        // share a system.
        TestSystem ts;
        ts.sys->connection.OpenDirectPort();
        ts.sys->form1.screen.visible = true;
        ts.sys->form1.Exchange1.text = "old|";
        ts.sys->timers.Timer1.start();
        const int p = ts.sys->settings.Port;
        for (const auto& a : c.arrivals)
            ts.loop.callAfter(a.atMs, [&ts, p, bytes = a.bytes] { ts.ports.deliver(p, bytes); });
        if (c.packetError) ts.dialogs.expect(kPacketError);
        // Long enough for the arrival at 800 ms and for the one-second hold of a reply that has no
        // line end.
        ts.loop.advance(3000);
        EXPECT_EQ(ts.sys->form1.Exchange1.text, c.box);
        EXPECT_EQ(ts.sys->link.PacketErrors, c.packetError ? 1 : 0);
        EXPECT_EQ(ts.sys->link.SectionConfirmed, c.confirmed);
        EXPECT_EQ(ts.ports.isOpen(p), !c.packetError);
    }
}

TEST_F(CommandChannelTest, AnUnendedReplyIsShownAfterASecondOfQuiet) {
    sys().timers.Timer1.start();
    link().Busy = true;
    link().NoReplyTicks = 100;
    cyclerSends("boot> ", 5);
    t.loop.advance(40);
    EXPECT_EQ(link().NoReplyTicks, 0) << "a line begun is an answer";
    // The piece was read at 40 ms, so at 1000 ms its second of quiet is not yet over. The next 80
    // ms take the clock past 1040 ms.
    t.loop.advance(960);
    EXPECT_EQ(form1().Exchange1.text, "");
    t.loop.advance(80);
    EXPECT_EQ(form1().Exchange1.text, "boot> ");
    // Its rest, when it comes, follows it.
    cyclerSends("Erase done\r\n", 5);
    // "Erase done" begins with E, but it continues the prompt already shown. It must not be
    // classed as a new line, or it would count as a packet error.
    t.loop.advance(40);
    EXPECT_EQ(form1().Exchange1.text, "boot> Erase done\r\n\r\n");
    EXPECT_EQ(link().PacketErrors, 0);
}

TEST_F(CommandChannelTest, TheTerminalShowsASplitIdentification) {
    // "*IDN?" typed in the service screen, the answer paced a byte a
    // millisecond: the watcher's ticks find it in pieces.
    sys().channel.Command19_Click();
    // The 32 bytes arrive from 30 to 61 ms, so the ticks at 40 and 80 ms each find only a part.
    const std::string answer = "NORVANE,AXR-605/M0,H10042,3.05\r\n";
    for (size_t i = 0; i < answer.size(); ++i)
        cyclerSends(answer.substr(i, 1), 30 + static_cast<int64_t>(i));
    t.loop.advance(500);
    EXPECT_EQ(form1().Exchange1.text, "NORVANE,AXR-605/M0,H10042,3.05\r\n\r\n");
    EXPECT_TRUE(t.ports.isOpen(port()));
}

// ---- the reply collector ----

TEST_F(CommandChannelTest, CollectorDeliversCompleteLinesAndStops) {
    sys().timers.Timer3.start();
    // A count left from earlier silent ticks, to show that a delivered reply sets it back to 0.
    link().CollectTicks = 4;
    cyclerSends("OK\r\n", 100);
    t.loop.advance(150);
    EXPECT_EQ(link().LastReply, "OK\r\n\r\n");
    EXPECT_FALSE(sys().timers.Timer3.enabled());
    EXPECT_EQ(link().CollectTicks, 0);

    // A tick that finds nothing keeps the reply and counts.
    sys().channel.CollectReply();
    EXPECT_EQ(link().LastReply, "OK\r\n\r\n");
    EXPECT_EQ(link().CollectTicks, 1);
}

// The first call keeps the begun line to itself and leaves LastReply empty, so code that polls
// LastReply does not act on half an answer.
TEST_F(CommandChannelTest, CollectorJoinsALineSplitAcrossTicks) {
    t.ports.deliver(port(), "HELION,AXR");
    sys().channel.CollectReply();
    EXPECT_EQ(link().LastReply, "");
    EXPECT_EQ(link().CollectTicks, 0) << "bytes arriving are no silence";
    t.ports.deliver(port(), "-605,12345\r\n");
    sys().channel.CollectReply();
    EXPECT_EQ(link().LastReply, "HELION,AXR-605,12345\r\n\r\n");

    // A begun line that went to the screen instead is not joined later.
    t.ports.deliver(port(), "half");
    sys().channel.CollectReply();
    t.ports.deliver(port(), "shown\r\n");
    sys().channel.WatchReply();
    t.ports.deliver(port(), "fresh\r\n");
    sys().channel.CollectReply();
    EXPECT_EQ(link().LastReply, "fresh\r\n\r\n");
}

TEST_F(CommandChannelTest, CollectorDeliversWholeLines) {
    struct Step {
        std::string bytes;  // delivered before the call
        int64_t afterMs;    // then this much time passes
        std::string reply;  // LastReply after the call
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // LastReply holds the lines completed by the latest call that delivered some, and new lines
    // replace it: "next" does not follow "MAIN". A CR at the end of a read is held because its LF
    // may still come. In the unended case the calls fall at 0, 500, 900 and 1100 ms, and only the
    // last is a full second after the bytes.
    const std::vector<Case> cases = {
        {"a CR LF split between calls",
         {{"NORVANE,AXR-605/M0,H1,3.05\r", 150, ""},
          {"\n", 150, "NORVANE,AXR-605/M0,H1,3.05\r\n\r\n"},
          {"", 150, "NORVANE,AXR-605/M0,H1,3.05\r\n\r\n"}}},
        {"complete lines go, the rest waits",
         {{"3,\"MAIN\"\r\nnex", 150, "3,\"MAIN\"\r\n\r\n"}, {"t\r\n", 150, "next\r\n\r\n"}}},
        {"an unended reply counts after a second of quiet",
         {{"Boot loader ready", 500, ""},
          {"", 400, ""},
          {"", 200, ""},
          {"", 0, "Boot loader ready"}}},
        {"blank lines are no reply",
         {{"\r\n", 150, ""},
          {"\n\r\nNORVANE,AXR-605/M0,H1,3.05\r\n", 150, "NORVANE,AXR-605/M0,H1,3.05\r\n\r\n"}}},
        {"a CR that ends the last reply goes after the hold",
         {{"ok\r", 1000, ""}, {"", 0, "ok\r\n\r"}, {"\n", 0, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSystem ts;
        ts.sys->connection.OpenDirectPort();
        const int p = ts.sys->settings.Port;
        int i = 0;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(i++);
            if (!step.bytes.empty()) ts.ports.deliver(p, step.bytes);
            ts.sys->channel.CollectReply();
            EXPECT_EQ(ts.sys->link.LastReply, step.reply);
            // Time passes after the check, so a step's wait is the quiet that the next step's call
            // finds.
            ts.loop.advance(step.afterMs);
        }
    }
}

// DropPartialReply forgets a begun line before a new question is asked. If that line was still
// arriving, the text up to its line end is skipped as well, so "EC" goes and "fresh" stays.
TEST_F(CommandChannelTest, ALineBegunBeforeAQuestionIsNoPartOfItsAnswer) {
    // Still arriving when the question goes out: its rest is dropped too.
    t.ports.deliver(port(), "Complete EX");
    sys().channel.CollectReply();
    sys().channel.DropPartialReply();
    t.ports.deliver(port(), "EC\r\nfresh\r\n");
    sys().channel.CollectReply();
    EXPECT_EQ(link().LastReply, "fresh\r\n\r\n");
    // The dropped line began with "Complete". It must not count as a confirmation of what is asked
    // next.
    EXPECT_FALSE(sys().channel.collectedComplete());

    // Quiet for a second (noise, a prompt): the answer after it is whole.
    t.ports.deliver(port(), "x");
    sys().channel.CollectReply();
    // After this much quiet the "x" is dropped on its own. Skipping on to the next line end here
    // would swallow the answer.
    t.loop.advance(1500);
    sys().channel.DropPartialReply();
    t.ports.deliver(port(), "answer\r\n");
    sys().channel.CollectReply();
    EXPECT_EQ(link().LastReply, "answer\r\n\r\n");

    // Lines ended by CR alone, each followed by a blank line: the blank
    // line's CR, held while its LF may come, is no line still arriving,
    // so the next answer is whole.
    for (const std::string held : {"\r", "ok\r", "ok\r\r", "ok\n"}) {
        SCOPED_TRACE(held);
        // Every round expects the same answer, so a value left from the round before would let a
        // lost answer pass.
        link().LastReply.clear();
        t.ports.deliver(port(), held);
        sys().channel.CollectReply();
        sys().channel.DropPartialReply();
        // The CR is held until the next byte shows that no LF follows. The second CR settles that
        // and frees the line, and the reply ends with the expansion of a single CR.
        t.ports.deliver(port(), "NORVANE,AXR-605/M0,H1,3.05\r");
        sys().channel.CollectReply();
        t.ports.deliver(port(), "\r");
        sys().channel.CollectReply();
        EXPECT_EQ(link().LastReply, "NORVANE,AXR-605/M0,H1,3.05\r\n\r");
    }
}

TEST_F(CommandChannelTest, ALongReplyStillArrivingIsNotSilence) {
    // Eleven ticks without a line end but with bytes: the cycler answers.
    for (int i = 0; i < 15; ++i) {
        t.ports.deliver(port(), "\"NAME\",");
        sys().channel.CollectReply();
        EXPECT_EQ(link().CollectTicks, 0);
    }
    t.ports.deliver(port(), "\"LAST\"\r\n");
    sys().channel.CollectReply();
    // The reply starts with the first of the fifteen pieces, so nothing was given out or lost
    // while the line grew.
    EXPECT_EQ(link().LastReply.substr(0, 7), "\"NAME\",");
    sys().channel.CollectReply();
    EXPECT_EQ(link().CollectTicks, 1);
}

// ---- the terminal ----

TEST_F(CommandChannelTest, TypedKeysGoToThePortAndStayVisible) {
    // The port gets the keys as typed, including the backspace, while the box shows the edited
    // line: the X is gone and "*ID?" remains. Enter follows the setting on the wire but shows as
    // CR LF in the box both times.
    struct Case {
        int16_t crlf;
        std::string enter;
    };
    for (const Case& c : {Case{1, "\r\n"}, Case{0, "\r"}}) {
        SCOPED_TRACE(c.crlf);
        sys().settings.SEND_CRLF_WITH_CR = c.crlf;
        t.ports.clearWritten(port());
        form1().Exchange.text.clear();
        for (char k : std::string("*IDX\b?")) sys().channel.Exchange_KeyPress(k);
        sys().channel.Exchange_KeyPress(13);
        EXPECT_EQ(t.ports.written(port()), "*IDX\b?" + c.enter);
        EXPECT_EQ(link().LineTerminator, c.enter);
        EXPECT_EQ(form1().Exchange.text, "*ID?\r\n");
    }
    // Typing does not start the watcher, so an answer waits in the port until Timer1 is switched
    // on.
    EXPECT_FALSE(sys().timers.Timer1.enabled());
}

TEST_F(CommandChannelTest, AnswerToATypedCommandAppearsAfterTimer1On) {
    // Answers only a write that is exactly CR LF, which relies on Enter going out as a write of
    // its own with the default setting.
    t.ports.attach(port(), [this](const std::string& bytes) {
        if (bytes == "\r\n") cyclerSends("HELION,AXR-605,S/N 0042,3.05\r\n", 20);
    });
    for (char k : std::string("*IDN?")) sys().channel.Exchange_KeyPress(k);
    sys().channel.Exchange_KeyPress(13);
    t.loop.advance(500);
    EXPECT_EQ(form1().Exchange1.text, "");

    // The answer has been waiting since 20 ms. Switching Timer1 on gives a first tick 40 ms later,
    // which brings it to the box.
    sys().channel.Command19_Click();
    t.loop.advance(40);
    EXPECT_EQ(form1().Exchange1.text, "HELION,AXR-605,S/N 0042,3.05\r\n\r\n");

    sys().channel.Command4_Click();
    EXPECT_EQ(form1().Exchange1.text, "");
    EXPECT_EQ(form1().Exchange.text, "");
}

// With the port closed, a key is dropped altogether and not even echoed in the box.
TEST_F(CommandChannelTest, ClosedLinkTakesNoKeys) {
    sys().connection.Command11_Click();
    sys().channel.Exchange_KeyPress('A');
    EXPECT_EQ(form1().Exchange.text, "");
}

// Switching on a running timer starts its interval again. The tick due at 40 ms moves to 30 + 40 =
// 70 ms, so nothing is counted at 69 ms and one tick is at 70 ms.
TEST_F(CommandChannelTest, Timer1OnCountsTheIntervalAfresh) {
    sys().timers.Timer1.start();
    t.loop.advance(30);
    sys().channel.Command19_Click();  // running: its next tick moves to 70 ms
    // Silent ticks are counted only while a step is busy, so this makes the tick visible in
    // NoReplyTicks.
    link().Busy = true;
    t.loop.advance(39);
    EXPECT_EQ(link().NoReplyTicks, 0);
    t.loop.advance(1);
    EXPECT_EQ(link().NoReplyTicks, 1);
    EXPECT_TRUE(sys().timers.Timer1.enabled());
}

}  // namespace
}  // namespace nvx::test
