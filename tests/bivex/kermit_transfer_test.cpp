// Kermit send and receive on the virtual clock against a scripted engine:
// the single send and the six-archive series, failures, the statistics,
// the Cancel buttons and the closing of the status screen.
#include <gtest/gtest.h>

#include <algorithm>

#include "bivex/FakeEngine.h"
#include "platform/transfer/Engine.h"

namespace nvx::test {
namespace {

using platform::Completion::Failed;
using ui::Answer;
using ui::Buttons;
using ui::Icon;

// Separates the folder from the archive name in the text handed to the engine;
// FakeEngine::archives() cuts at this character. The cast is needed because 255 does not fit where
// char is signed.
constexpr char kSep = static_cast<char>(255);

// The defaults describe a plain OK box without an icon, as the failure messages use. Success and
// the question on closing pass their own icon and buttons.
ExpectedBox box(const std::string& text, Answer answer = Answer::OK, Buttons buttons = Buttons::OK,
                Icon icon = Icon::None) {
    return {text, answer, buttons, icon, std::nullopt, false};
}

struct TransferTest : ::testing::Test {
    // The order of these members matters. The references and the engine are bound to ts and need
    // it built first, and the engine, whose callbacks ts holds, is destroyed before ts.
    TestSystem ts;
    app::System& sys = *ts.sys;
    bivex::KermitTransfer& kt = sys.transfer;
    app::TransferFlags& flags = sys.transfer_flags;
    FakeEngine engine{ts};

    void SetUp() override {
        // The folder ends in two backslashes, and the send text must carry them unchanged in front
        // of the separator. Tests that build their own ts2 do not pass through here and run
        // without this folder.
        sys.found.BivexFolder = "C:\\X\\FE\\\\";
        kt.loadForm7();
    }
    // Flattens the recorded library calls to "op(arg)" so that one comparison covers their order
    // as well as their arguments.
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& c : ts.kermit.calls) out.push_back(c.op + "(" + c.arg + ")");
        return out;
    }
    // Runs `fn` at every poll-sized step of virtual time while the send runs.
    void watch(std::function<void()> fn, int64_t untilMs = 200000) {
        // The calls are queued before the transfer starts, at 50, 150, 250 ms and so on, which
        // lies between the 100 ms steps of an engine started at 0. Whatever fn captures by
        // reference must live until the loop has finished.
        for (int64_t t = 50; t < untilMs; t += 100) ts.loop.callAt(t, fn);
    }
};

TEST_F(TransferTest, SingleArchiveHandsSettingsThenSendsAndEndsTheProgram) {
    sys.settings.K_PacketLength = 94;
    sys.settings.K_Windows = 3;
    sys.settings.K_Checksum = 3;
    sys.settings.K_Quote8Bit = 2;
    sys.settings.Debug = true;
    // 30000 bytes at the default 10000 per second make a transfer of 3 s, long enough for the
    // watcher to see the status screen.
    engine.fallback.total = 30000;
    bool shownDuring = false;
    // The flag latches: once the screen has been seen it stays true, even though the send is over
    // by the time it is checked.
    watch([&] { shownDuring = shownDuring || kt.transferStat.screen.visible; });
    ts.dialogs.expect(box("Transfer Was Successful!", Answer::OK, Buttons::OK, Icon::Information));

    kt.Form7_Command1_Click();

    // The settings must reach the library before SK starts the send. The packet length of 94
    // appears as Longsize(0), the other values go through as they are, and DebugFile is there
    // because Debug is on.
    EXPECT_EQ(ops(), (std::vector<std::string>{
                         "Image(1)", "Quote(2)", "Winsize(3)", "Longsize(0)", "Chktype(3)",
                         "GetImage(0)", "GetQuote(0)", "DebugFile(KERMIT_S.LOG)",
                         std::string("SK(C:\\X\\FE\\\\") + kSep + "dload.zip)"}));
    EXPECT_EQ(flags.SendFileName, std::string("C:\\X\\FE\\\\") + kSep + "dload.zip");
    EXPECT_TRUE(shownDuring);
    EXPECT_EQ(kt.transferStat.ProgressBar1.value, 100);
    EXPECT_EQ(kt.transferStat.Label2.text, "30000");
    EXPECT_EQ(kt.transferStat.Label3.text, "30000");
    // Label1 and Label8 belong to the series, where Label1 counts the archives; a single send
    // keeps both hidden.
    EXPECT_FALSE(kt.transferStat.Label1.visible);
    EXPECT_FALSE(kt.transferStat.Label8.visible);
    // SentFileCount is a counter of the series and stays 0 here, while a full series ends at 6.
    EXPECT_EQ(flags.SentFileCount, 0);
    EXPECT_EQ(flags.TransferRunning, 0);
    EXPECT_TRUE(sys.ended);
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

TEST_F(TransferTest, SeriesSendsSixArchivesInOrderWithLoadingAndPauses) {
    // This flag alone turns the same button from a single send into the series of six.
    flags.BivexFrontEnd106 = true;
    std::vector<std::string> counter;  // Label1 whenever it changes
    watch([&] {
        const auto& t = kt.transferStat.Label1.text;
        // Only changes are recorded. The screen must be visible, so a text left in the label
        // before the first archive does not count.
        if (kt.transferStat.screen.visible && (counter.empty() || counter.back() != t))
            counter.push_back(t);
    });
    ts.dialogs.expect(box("Transfer Was Successful!", Answer::OK, Buttons::OK, Icon::Information));

    kt.Form7_Command1_Click();

    // The order is fixed and not sorted by number: dload5.zip goes first and dload.zip second.
    EXPECT_EQ(engine.archives(),
              (std::vector<std::string>{"dload5.zip", "dload.zip", "dload2.zip", "dload3.zip",
                                        "dload4.zip", "dload6.zip"}));
    // The pause runs from the poll that saw the success to the next start.
    ASSERT_EQ(engine.sentAtMs.size(), 6u);
    ASSERT_GE(engine.endedAtMs.size(), 5u);
    // The first pause lasts 10 s and the four later ones 20 s. The gap is measured from the
    // engine's own end, which the program notices at a later poll, hence the allowance of 200 ms
    // above the pause and none below it.
    for (size_t i = 1; i < 6; ++i) {
        const int64_t gap = engine.sentAtMs[i] - engine.endedAtMs[i - 1];
        const int64_t pause = i == 1 ? 10000 : 20000;
        EXPECT_GE(gap, pause) << "after archive " << i;
        EXPECT_LE(gap, pause + 200) << "after archive " << i;
    }
    // The label shows "Loading..." in each of the five pauses and the number of the archive while
    // it is sent, so there is no such entry after the sixth.
    EXPECT_EQ(counter,
              (std::vector<std::string>{"1", "Loading...", "2", "Loading...", "3", "Loading...",
                                        "4", "Loading...", "5", "Loading...", "6"}));
    EXPECT_TRUE(kt.transferStat.Label8.visible);
    EXPECT_EQ(flags.SentFileCount, 6);
    // Success clears the flag, while a failure in the middle of the series leaves it set, as the
    // test of the third archive shows.
    EXPECT_FALSE(flags.BivexFrontEnd106);
    EXPECT_TRUE(sys.ended);
}

// The time left of the whole series falls steadily through the six
// archives and the unpacking pauses between them; during a pause the
// screen says what it waits for and its bar never shows a finished one.
TEST_F(TransferTest, SeriesTimeLeftFallsThroughArchivesAndPauses) {
    flags.BivexFrontEnd106 = true;
    engine.fallback.total = 20000;
    engine.fallback.rate = 5000;  // 4 s per archive: 24 s on the line, 90 s of pauses
    std::vector<int64_t> left;
    std::vector<std::string> steps;
    int pausePolls = 0;
    watch(
        [&] {
            const auto& p = kt.progress;
            // Polls without a visible screen or without an estimate yet, marked by a negative
            // value, are left out, so the check for a falling time compares real estimates only.
            if (!kt.transferStat.screen.visible || p.seriesLeftMs < 0) return;
            left.push_back(p.seriesLeftMs);
            if (steps.empty() || steps.back() != p.lblStep.text) steps.push_back(p.lblStep.text);
            // The label text is what tells a pause from a running archive here.
            if (kt.transferStat.Label1.text == "Loading...") {
                ++pausePolls;
                EXPECT_LT(kt.transferStat.ProgressBar1.value, 100) << "at " << ts.loop.nowMs();
                EXPECT_EQ(p.lblTimeLeft.text.rfind("Waiting ", 0), 0u) << p.lblTimeLeft.text;
            }
        },
        150000);
    ts.dialogs.expect(box("Transfer Was Successful!", Answer::OK, Buttons::OK, Icon::Information));

    kt.Form7_Command1_Click();

    ASSERT_EQ(engine.archives().size(), 6u);
    // The series lasts about 114 s and is sampled every 100 ms, so some 1140 values are due. The
    // minimum guards against a check that passes because almost nothing was recorded.
    ASSERT_GT(left.size(), 1000u);
    // The pauses add up to 10 + 4 * 20 = 90 s, or about 900 polls; 800 leaves room for the edges.
    EXPECT_GT(pausePolls, 800);
    // Equal neighbours are allowed, a rise is not. The check is fatal so that one jump does not
    // report every poll after it.
    for (size_t i = 1; i < left.size(); ++i) ASSERT_LE(left[i], left[i - 1]) << "poll " << i;
    // The first estimate is near the real length: 24 s sending and 90 s pausing.
    EXPECT_NEAR(static_cast<double>(left.front()), 114000.0, 6000.0);
    EXPECT_LT(left.back(), 1000);
    EXPECT_EQ(steps.front(), "Archive one of six (dload5.zip)");
    // The step text has a form of its own once an archive is through, ending in "sent", which
    // tells the user that a pause follows a finished archive.
    EXPECT_NE(std::find(steps.begin(), steps.end(), "Archive three of six (dload2.zip) sent"),
              steps.end());
    EXPECT_NE(kt.progress.lblRate.text.find("KB/s"), std::string::npos);
}

// A failed send keeps its message and says why on a second line: the port
// lost, the cycler's error packet, a time-out.
TEST_F(TransferTest, AFailureSaysItsCauseOnASecondLine) {
    namespace E = platform::transfer::ErrorNo;
    // Each row pairs an error number and the engine's own words with the cause line expected from
    // them: the number selects the sentence, and the words are added to it.
    const struct {
        int32_t errorNo;
        const char* reason;
        const char* cause;
    } cases[] = {
        {E::LineError, "The device went away", "the serial port was lost (The device went away)"},
        {E::PeerError, "The other side stopped: Disk full",
         "the cycler sent an error packet: The other side stopped: Disk full"},
        {E::RetryLimit, "Too many retries",
         "time-out, the cycler stopped answering (Too many retries)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        // The fields are total, rate, outcome and stopAt: the transfer fails once 4000 of 10000
        // bytes have moved, after 0.4 s.
        TransferPlan failing{10000, 10000, Failed, 4000};
        failing.errorNo = c.errorNo;
        failing.reason = c.reason;
        // A start takes its plan off the queue, so the queue is filled again for every case. All
        // cases share one system, so a failed send must also leave the program able to begin the
        // next one.
        engine.plans = {failing};
        ts.dialogs.expect(box(std::string("Transfer Was Not Successful, Retry or Contact "
                                          "Norvane..\r\nCause: ") +
                              c.cause));
        kt.Form7_Command1_Click();
        EXPECT_EQ(flags.TransferState, -1);
        EXPECT_TRUE(ts.dialogs.allAnswered());
    }
}

TEST_F(TransferTest, FailureOfTheThirdArchiveStopsTheSeries) {
    flags.BivexFrontEnd106 = true;
    // The two empty plans stand for the default success. The third archive fails at 4000 bytes
    // with no error number and no reason, which is why the box has no cause line.
    engine.plans = {{}, {}, {10000, 10000, Failed, 4000}};
    ts.dialogs.expect(box("Transfer Was Not Successful, Retry or Contact Norvane.."));

    kt.Form7_Command1_Click();

    EXPECT_EQ(engine.archives(),
              (std::vector<std::string>{"dload5.zip", "dload.zip", "dload2.zip"}));
    // The archive that failed is counted too: two went through, and the third had been started.
    EXPECT_EQ(flags.SentFileCount, 3);
    EXPECT_EQ(flags.TransferState, -1);
    // The series flag survives the failure, the start screen comes back and the program stays
    // open, so the user can try again.
    EXPECT_TRUE(flags.BivexFrontEnd106);
    EXPECT_FALSE(kt.form7.screen.loaded);
    EXPECT_FALSE(kt.transferStat.screen.visible);
    EXPECT_TRUE(sys.startScreen.model().screen.visible);
    EXPECT_FALSE(sys.ended);
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

TEST_F(TransferTest, RefusedStartShowsNoStatusScreen) {
    // With -1 the fake engine returns before it touches the transfer status, so no transfer ever
    // runs.
    engine.fallback.startResult = -1;
    ts.dialogs.expect(box("KERMIT Send Failed, Invalid File Name"));

    kt.Form7_Command1_Click();

    EXPECT_EQ(flags.TransferState, -1);
    EXPECT_EQ(flags.TransferRunning, 0);
    // This asks for more than a hidden screen: the status screen must not even have been loaded.
    EXPECT_FALSE(kt.transferStat.screen.loaded);
    EXPECT_FALSE(sys.ended);
}

// Every archive of a series goes out under the status screen: a close
// clicked during a pause is answered when the next archive runs, and a
// next archive that cannot start takes the screen away.
TEST_F(TransferTest, EachSeriesArchiveRunsUnderTheStatusScreen) {
    const std::string question =
        "Transfer is in progress or transfer pending.  Quitting may corrupt Bivex!  Are you sure "
        "you want to Exit?";
    struct Row {
        const char* name;
        std::deque<TransferPlan> plans;
        std::vector<std::string> boxes;
        // A refused archive counts because the engine records the name before it decides whether
        // to start. That is why the second row expects 2.
        size_t archives;  // started or refused
    } rows[] = {
        {"close in the pause, kept", {}, {question, "Transfer Was Successful!"}, 6},
        {"second archive refused",
         {{}, {.startResult = -1}},
         {"KERMIT Send Failed, Invalid File Name"},
         2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestSystem ts2;
        FakeEngine engine2{ts2};
        auto& kt2 = ts2.sys->transfer;
        ts2.sys->transfer_flags.BivexFrontEnd106 = true;
        engine2.plans = r.plans;
        bool hiddenDuringASend = false;
        for (int64_t t = 50; t < 200000; t += 100)
            ts2.loop.callAt(t, [&] {
                // The flag latches if any sample finds the engine running without a visible status
                // screen. Pauses do not count, since running() is false in them.
                hiddenDuringASend =
                    hiddenDuringASend || (engine2.running() && !kt2.transferStat.screen.visible);
            });
        // Archive one ends at 1 s; its pause runs until 11 s.
        clickAt(ts2, 5000, [&] { EXPECT_FALSE(kt2.TRANSFERSTAT_Close()); });
        // The box is built from its text: the question is answered No with Yes and No buttons, a
        // text starting with T is the success with its information icon, and the refusal has no
        // icon.
        for (const auto& b : r.boxes)
            ts2.dialogs.expect(b == question ? ExpectedBox{b, Answer::No, Buttons::YesNo,
                                                           Icon::Critical, std::nullopt, false}
                                             : box(b, Answer::OK, Buttons::OK,
                                                   b[0] == 'T' ? Icon::Information : Icon::None));

        kt2.Form7_Command1_Click();

        EXPECT_EQ(engine2.archives().size(), r.archives);
        // In the first row the No must leave the screen up for all the archives that follow.
        EXPECT_FALSE(hiddenDuringASend);
        EXPECT_FALSE(kt2.transferStat.screen.visible);
        EXPECT_EQ(ts2.sys->transfer_flags.TransferRunning, 0);
        EXPECT_TRUE(ts2.dialogs.allAnswered());
    }
}

TEST(TransferArithmetic, RoundsHalvesToEvenAndNeverOverflows) {
    // Halves go to the even number: 1 of 200 is 0.5 % and gives 0, while 3 of 200 is 1.5 % and
    // gives 2. A total of zero or less gives 0, and more bytes than the total stop at 100. In the
    // large rows bytes * 100 would exceed 32 bits: 2000000000 of 2100000000 has to give 95.
    struct Row {
        int32_t bytes, total, percent;
    } rows[] = {
        {0, 0, 0},
        {500, 0, 0},
        {500, -3, 0},
        {1500, 1000, 100},
        {1, 200, 0},
        {3, 200, 2},
        {5, 1000, 0},
        {1999999999, 2000000000, 100},
        {1000000000, 2000000000, 50},
        {2000000000, 2100000000, 95},
    };
    for (const auto& r : rows)
        EXPECT_EQ(bivex::percentDone(r.bytes, r.total), r.percent) << r.bytes << "/" << r.total;

    // The factor is the speed divided by 1000 with the same rounding: 2500 gives 2, 3500 gives 4
    // and 57600 gives 58. A speed of 300 gives 0, which callers must not divide by.
    struct Speed {
        int32_t speed, factor;
    } speeds[] = {{300, 0},    {2500, 2},   {3500, 4},    {9600, 10},
                  {19200, 19}, {57600, 58}, {115200, 115}};
    for (const auto& s : speeds) EXPECT_EQ(bivex::lineSpeedFactor(s.speed), s.factor) << s.speed;
}

// The hidden statistics: a rate sample per whole second, the mean of the
// newest four, and the efficiency against the line speed.
TEST_F(TransferTest, StatisticsTakeTheMeanOfFourSamplesAndTheEfficiency) {
    // The four samples start at zero, so after one second at 900 the mean is 900 / 4 = 225, and it
    // reaches 900 once four seconds have filled them. The efficiency is the mean divided by the
    // line factor: 900 / 10 = 90, and 1000 / 19 = 52.6 gives 53. At 9600 and 1000 the value from
    // the third second, 750 / 10 = 75, is the last one below 100 and stays.
    struct Row {
        int32_t speed;
        int32_t rate;
        const char* meanAfterOneSecond;
        const char* meanAfterSixSeconds;
        const char* efficiencyAfterSixSeconds;
    } rows[] = {
        {9600, 900, "225", "900", "90"},
        {300, 900, "225", "900", "0"},      // factor 0: no efficiency
        {9600, 1000, "250", "1000", "75"},  // 100 % is not written: 750 / 10 stays
        {19200, 1000, "250", "1000", "53"},
    };
    for (const auto& r : rows) {
        TestSystem ts2;
        FakeEngine engine2{ts2};
        auto& kt2 = ts2.sys->transfer;
        ts2.sys->settings.Speed = r.speed;
        // A total of eight times the rate makes every transfer last 8 s, so it is still running
        // when the fields are read at 6050 ms.
        engine2.fallback = {8 * r.rate, r.rate};
        std::string first, mean, efficiency;
        // Read 50 ms after the full second, so the sample of that second has been taken. The text
        // is copied because the program goes on updating the field.
        ts2.loop.callAt(1050, [&] { first = kt2.transferStat.Text6.text; });
        ts2.loop.callAt(6050, [&] {
            mean = kt2.transferStat.Text6.text;
            efficiency = kt2.transferStat.Text7.text;
        });
        ts2.dialogs.expect("Transfer Was Successful!");
        kt2.Form7_Command1_Click();
        EXPECT_EQ(first, r.meanAfterOneSecond) << r.speed << " " << r.rate;
        EXPECT_EQ(mean, r.meanAfterSixSeconds) << r.speed << " " << r.rate;
        EXPECT_EQ(efficiency, r.efficiencyAfterSixSeconds) << r.speed << " " << r.rate;
    }
}

TEST_F(TransferTest, ErrorFieldsFollowTheEngineAndShowOnlyWhenRevealed) {
    // 1000 bytes per second for 5000 bytes gives 5 s, so the errors set below at 1 s fall inside
    // the transfer and leave polls to pick them up.
    engine.fallback = {5000, 1000};
    ts.loop.callAt(1000, [&] {
        // The values are written into the status of the port in the settings, the same one the
        // poll reads. The plan has no error number of its own, so the 7 is not overwritten at the
        // end.
        auto& st = ts.serial.transferStatus(sys.settings.Port);
        st.errors = 4;
        st.errorNo = 7;
    });
    EXPECT_FALSE(kt.transferStat.Text4.visible);
    // Revealing works before any transfer and lasts through it. It covers the two error fields,
    // while the rate field Text6 stays hidden.
    kt.Form1_Command7_Click();
    ts.dialogs.expect("Transfer Was Successful!");
    kt.Form7_Command1_Click();
    EXPECT_TRUE(kt.transferStat.Text4.visible);
    EXPECT_TRUE(kt.transferStat.Text5.visible);
    EXPECT_FALSE(kt.transferStat.Text6.visible);
    EXPECT_EQ(kt.transferStat.Text4.text, "4");
    EXPECT_EQ(kt.transferStat.Text5.text, "7");
}

TEST_F(TransferTest, CancelSendStopsThePollAndReturnsToTheServiceScreen) {
    // Opening the send form from the service screen also stops Timer1, so the timer does not run
    // beside the transfer. Every way back has to switch it on again.
    kt.Form1_Command6_Click();
    EXPECT_TRUE(kt.form7.screen.visible);
    EXPECT_FALSE(sys.timers.Timer1.enabled());
    // At 1000 bytes per second this would take 100 s, so the cancel at 3 s certainly meets a
    // running transfer.
    engine.fallback = {100000, 1000};
    clickAt(ts, 3000, [&] { kt.Form7_Command2_Click(); });
    ts.dialogs.expect(box("Kermit Send Terminated"));

    // This call returns only when the send is over. The queued cancel click runs inside it, and
    // the checks below see the state after both have finished.
    kt.Form7_Command1_Click();

    EXPECT_FALSE(engine.running());
    EXPECT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(flags.TransferRunning, 0);
    // A cancelled send leaves the same state as a failed one, -1.
    EXPECT_EQ(flags.TransferState, -1);
    EXPECT_FALSE(kt.transferStat.screen.visible);
    EXPECT_FALSE(kt.form7.screen.loaded);
    EXPECT_TRUE(sys.form1.screen.visible);
    // Both exchange buttons have to be usable again, not merely visible.
    EXPECT_TRUE(sys.form1.Exchange.enabled && sys.form1.Exchange.visible);
    EXPECT_TRUE(sys.form1.Exchange1.enabled && sys.form1.Exchange1.visible);
    EXPECT_TRUE(sys.timers.Timer1.enabled());
    EXPECT_FALSE(sys.ended);
    EXPECT_TRUE(ts.dialogs.allAnswered());
}

TEST_F(TransferTest, BeginClickedAgainDuringATransferStartsNothing) {
    // The transfer lasts 5 s. The clicks at 1 s and 1.5 s therefore run nested inside the first
    // click's handler, where a second start would take over the status of the running transfer.
    engine.fallback = {50000, 10000};
    clickAt(ts, 1000, [&] { kt.Form7_Command1_Click(); });
    clickAt(ts, 1500, [&] { kt.Form8_Command1_Click(); });
    ts.dialogs.expect("Transfer Was Successful!");
    kt.Form7_Command1_Click();
    EXPECT_EQ(engine.sent.size(), 1u);
    EXPECT_EQ(std::count_if(ts.kermit.calls.begin(), ts.kermit.calls.end(),
                            [](auto& c) { return c.op == "RK"; }),
              0);
}

TEST_F(TransferTest, CancelWithoutATransferOnlyClosesForm7) {
    kt.Form1_ksend_Click();
    kt.Form7_Command2_Click();
    // With nothing running, no abort reaches the library; the button just closes the form.
    EXPECT_TRUE(ts.kermit.calls.empty());
    EXPECT_FALSE(kt.form7.screen.loaded);
    EXPECT_TRUE(sys.form1.screen.visible);
}

// Closing Form7 opened by the service screen's "Kermit Send", which hid
// the service screen: refused during a transfer, else back to the service
// screen with its reply watcher on.
TEST_F(TransferTest, ClosingForm7ReturnsToTheServiceScreen) {
    kt.Form1_Command6_Click();
    ASSERT_FALSE(sys.form1.screen.visible);
    engine.fallback = {100000, 10000};
    // Starts as true so that the check below also fails when the click never ran.
    bool closedDuring = true;
    clickAt(ts, 1000, [&] {
        closedDuring = kt.Form7_Close();
        EXPECT_TRUE(kt.form7.screen.visible);
        // Ends the transfer after the refused close; otherwise the send would run on to its
        // success message and the end of the program.
        kt.Form7_Command2_Click();
    });
    ts.dialogs.expect("Kermit Send Terminated");
    kt.Form7_Command1_Click();
    EXPECT_FALSE(closedDuring);

    // The second visit has no transfer running, so now the close is accepted and has to restore
    // what opening the form changed.
    kt.Form1_Command6_Click();
    EXPECT_TRUE(kt.Form7_Close());
    EXPECT_FALSE(kt.form7.screen.loaded);
    EXPECT_TRUE(sys.form1.screen.visible);
    EXPECT_TRUE(sys.timers.Timer1.enabled());
}

// Closing the status screen while the series runs.
TEST_F(TransferTest, ClosingTheStatusScreenDuringATransfer) {
    struct Row {
        Answer answer;
        // What the engine answers to the abort: 1 confirms it, 0 says that nothing was stopped.
        int abortResult;
        bool closed;
        std::vector<std::string> archives;
        int32_t state;
        // Null when no further box may follow the question.
        const char* finalBox;
    } rows[] = {
        // No: the series goes on to its end.
        {Answer::No,
         1,
         false,
         {"dload5.zip", "dload.zip", "dload2.zip", "dload3.zip", "dload4.zip", "dload6.zip"},
         1,
         "Transfer Was Successful!"},
        // Yes and the engine confirms: no message, no further archive.
        {Answer::Yes, 1, true, {"dload5.zip", "dload.zip"}, 0, nullptr},
        // Yes but nothing was stopped: the poll sees the engine's own end.
        {Answer::Yes,
         0,
         true,
         {"dload5.zip", "dload.zip"},
         -1,
         "Transfer Was Not Successful, Retry or Contact Norvane.."},
    };
    for (const auto& r : rows) {
        TestSystem ts2;
        FakeEngine engine2{ts2};
        auto& sys2 = *ts2.sys;
        sys2.transfer_flags.BivexFrontEnd106 = true;
        // 20000 bytes at 2000 per second take 10 s. The second archive thus runs from about 20 s
        // to 30 s, and the click at 25 s falls in its middle.
        engine2.fallback = {20000, 2000};
        // With 0 the fake still halts and marks the transfer as aborted but denies having stopped
        // it. The poll then finds an end without success, which gives the failure box and the
        // state -1 in place of the quiet 0.
        engine2.abortResult = r.abortResult;
        bool closed = false;
        // Well into the second archive (the first ends at 10 s, then 10 s pause).
        clickAt(ts2, 25000, [&] { closed = sys2.transfer.TRANSFERSTAT_Close(); });
        ts2.dialogs.expect(box(
            "Transfer is in progress or transfer pending.  Quitting may corrupt Bivex!  Are you "
            "sure you want to Exit?",
            r.answer, Buttons::YesNo, Icon::Critical));
        if (r.finalBox) ts2.dialogs.expect(r.finalBox);

        sys2.transfer.Form7_Command1_Click();

        EXPECT_EQ(closed, r.closed);
        EXPECT_EQ(engine2.archives(), r.archives);
        EXPECT_EQ(sys2.transfer_flags.TransferState, r.state);
        EXPECT_FALSE(sys2.transfer.transferStat.screen.visible);
        // Main comes back after a confirmed close and after a failure.
        EXPECT_EQ(sys2.startScreen.model().screen.visible, r.state != 1);
        EXPECT_TRUE(ts2.dialogs.allAnswered());
    }
}

TEST_F(TransferTest, ClosingTheStatusScreenWhenIdleAsksNothing) {
    // The screen is shown without a transfer, so the close has nothing to protect and goes through
    // without the question.
    kt.showTransferStat();
    EXPECT_TRUE(kt.TRANSFERSTAT_Close());
    EXPECT_FALSE(kt.transferStat.screen.visible);
    EXPECT_TRUE(ts.dialogs.shown().empty());
}

TEST_F(TransferTest, ReceiveOutcomes) {
    // The plan fields are total, rate, outcome, stopAt, startResult and name. The four rows are a
    // success after 4 s, a failure at 3000 bytes, a transfer of 40 s that is cancelled at 2 s, and
    // a start that is refused.
    struct Row {
        TransferPlan plan;
        bool cancel;
        const char* box;
    } rows[] = {
        {{8000, 2000, platform::Completion::Success, -1, 1, "NEW.BIN"},
         false,
         "KERMIT Receive Was Successful"},
        {{8000, 2000, Failed, 3000, 1, "NEW.BIN"}, false, "KERMIT Receive Was Not Successful"},
        {{80000, 2000, platform::Completion::Success, -1, 1, "NEW.BIN"},
         true,
         "Kermit Receive Terminated"},
        {{8000, 2000, platform::Completion::Success, -1, -1, ""},
         false,
         "KERMIT Receive Failed, Bad Start Return"},
    };
    for (const auto& r : rows) {
        TestSystem ts2;
        FakeEngine engine2{ts2};
        auto& sys2 = *ts2.sys;
        auto& kt2 = sys2.transfer;
        sys2.settings.Debug = true;
        engine2.fallback = r.plan;
        kt2.Form1_kreceive_Click();
        // Keeps the highest bar value seen during the receive. It must stay 0: although the plan
        // has a total, a receive shows no share of it, and Text3 reads "Not Applicable".
        int maxBar = 0;
        for (int64_t t = 50; t < 60000; t += 100)
            ts2.loop.callAt(
                t, [&] { maxBar = std::max(maxBar, kt2.transferStat.ProgressBar1.value); });
        if (r.cancel) clickAt(ts2, 2000, [&] { kt2.Form8_Command2_Click(); });
        ts2.dialogs.expect(box(r.box));

        kt2.Form8_Command1_Click();

        EXPECT_TRUE(ts2.dialogs.allAnswered()) << r.box;
        EXPECT_EQ(ts2.dialogs.shown().size(), 1u) << r.box;
        // Index 7 is the call after the seven that hand over and read back the settings, in the
        // same order as for a send. The log file has a name of its own for receiving.
        EXPECT_EQ(ts2.kermit.calls[7].arg, "KERMIT_R.LOG");
        EXPECT_EQ(maxBar, 0) << r.box;
        EXPECT_FALSE(kt2.transferStat.screen.visible) << r.box;
        EXPECT_EQ(sys2.transfer_flags.TransferRunning, 0);
        EXPECT_FALSE(sys2.ended);
        // A refused start fills in no name or byte count, so the checks of those fields do not
        // apply.
        if (r.plan.startResult == -1) continue;
        EXPECT_EQ(kt2.transferStat.Text1.text, "NEW.BIN");
        EXPECT_EQ(kt2.transferStat.Text3.text, "Not Applicable");
        EXPECT_NE(kt2.transferStat.Text2.text, "0");
        if (r.cancel) {
            EXPECT_FALSE(kt2.form8.screen.loaded);
            // After the cancel the receive form is gone and the timer runs again, but the service
            // screen is not brought up, unlike after a cancelled send.
            EXPECT_FALSE(sys2.form1.screen.visible);
            EXPECT_TRUE(sys2.timers.Timer1.enabled());
        }
    }
}

// A receive that moves on to a second file: the rate history starts over.
TEST_F(TransferTest, NewFileRestartsTheRateHistory) {
    // At 4000 bytes per second this total would take 250 s, so the transfer ends through the
    // cancel and not by itself.
    engine.fallback = {1000000, 4000};
    // A byte count that falls back is the sign of a new file. It is set just after the sample at 4
    // s, so the next full second belongs entirely to the new file.
    ts.loop.callAt(4050, [&] { ts.serial.transferStatus(sys.settings.Port).bytes = 0; });
    std::string afterSwitch;
    // One sample of 4000 beside three zeros gives a mean of 4000 / 4 = 1000. Had the old samples
    // stayed, the mean would still be near 4000.
    ts.loop.callAt(5050, [&] { afterSwitch = kt.transferStat.Text6.text; });
    // The cancel comes before the sample due at 6 s, so the history still holds a single value
    // when it is checked.
    clickAt(ts, 5500, [&] { kt.Form8_Command2_Click(); });
    ts.dialogs.expect("Kermit Receive Terminated");
    kt.Form8_Command1_Click();
    // Before the switch every sample was 4000; after it only the new
    // file's own first second counts, beside three zeros.
    EXPECT_EQ(kt.rateSamples(), (std::array<int32_t, 4>{0, 0, 0, 4000}));
    EXPECT_EQ(afterSwitch, "1000");
}

}  // namespace
}  // namespace nvx::test
