// The runner on a line simulated on a virtual clock: a line slower than the
// rate it was told, flow control holding it, a queue the device reports or
// not. Time-outs count from when the bytes have left; an abort ends the
// pump within a second; the line's pace is never outrun.
#include "platform/transfer/Runner.h"

#include <gtest/gtest.h>

#include <deque>

#include "WirePair.h"
#include "platform/transfer/kermit/Engine.h"
#include "platform/transfer/zmodem/Engine.h"
#include "support/KermitMemoryFiles.h"

using namespace nvx::platform;
using nvx::test::MemorySink;
using nvx::test::MemorySource;
using nvx::test::randomData;

namespace {

// Both directions of a serial line on a virtual clock. The runner is told
// `nominal` bytes a second; the line really carries `actual` (an adapter's
// slow clock), and stops carrying our output during `pause` (flow control).
// With `reportsQueue` the device tells how much waits in its output queue,
// as a serial port does; without, it tells nothing, as a pseudo-terminal.
// The far end is an engine pumped on the same clock; `far` may be null (a
// silent line). Every write is kept with the time it was made.
class VirtualLine : public transfer::Channel {
public:
    VirtualLine(int nominal, double actual, bool reportsQueue)
        : m_nominal(nominal), m_actual(actual), m_reportsQueue(reportsQueue) {}

    transfer::Engine* far = nullptr;
    int64_t pauseFrom = -1, pauseTo = -1;
    int64_t abortAt = -1;  // sets *abortFlag when reached
    std::atomic<bool>* abortFlag = nullptr;
    struct Write {
        int64_t at;
        std::string bytes;
    };
    std::vector<Write> writes;
    int64_t reads = 0;

    int64_t nowMs() const override { return m_now; }
    int bytesPerSecond() const override { return m_nominal; }
    int64_t queuedBytes() const override {
        if (!m_reportsQueue) return -1;
        int64_t q = 0;
        for (const auto& c : m_out) q += static_cast<int64_t>(c.bytes.size());
        return q;
    }
    bool write(const std::string& bytes) override {
        writes.push_back({m_now, bytes});
        schedule(bytes, m_out, m_outFreeAt, true);
        return true;
    }
    std::string read(int timeoutMs) override {
        ++reads;
        const int64_t until = m_now + std::max(timeoutMs, 0);
        for (;;) {
            if (!m_in.empty() && m_in.front().end <= m_now) {
                std::string got;
                while (!m_in.empty() && m_in.front().end <= m_now) {
                    got += m_in.front().bytes;
                    m_in.pop_front();
                }
                return got;
            }
            pumpFar();
            int64_t next = until;
            if (!m_out.empty()) next = std::min(next, m_out.front().end);
            if (!m_in.empty()) next = std::min(next, m_in.front().end);
            if (far && far->nextDeadline() >= 0) next = std::min(next, far->nextDeadline());
            if (abortAt > m_now) next = std::min(next, abortAt);
            if (next <= m_now && m_now >= until) return {};
            m_now = std::max(m_now, next);
            if (abortFlag && abortAt >= 0 && m_now >= abortAt) *abortFlag = true;
            if (m_now >= until && (m_in.empty() || m_in.front().end > m_now)) {
                pumpFar();
                return {};
            }
        }
    }

private:
    struct Chunk {
        int64_t start, end;
        std::string bytes;
    };
    // Bytes go on the line when it is free, at the actual rate, in pieces
    // of a few dozen as a UART passes them; our direction also waits out
    // the pause.
    void schedule(const std::string& bytes, std::deque<Chunk>& to, int64_t& freeAt, bool pausable) {
        for (size_t at = 0; at < bytes.size(); at += 48) {
            Chunk c;
            c.bytes = bytes.substr(at, 48);
            c.start = std::max(m_now, freeAt);
            if (pausable && pauseFrom >= 0 && c.start >= pauseFrom && c.start < pauseTo)
                c.start = pauseTo;
            c.end = c.start +
                    static_cast<int64_t>(static_cast<double>(c.bytes.size()) * 1000.0 / m_actual);
            if (pausable && pauseFrom >= 0 && c.start < pauseFrom && c.end > pauseFrom)
                c.end += pauseTo - pauseFrom;
            freeAt = c.end;
            to.push_back(c);
        }
    }
    // The far end hears what has arrived, keeps its own time and answers.
    void pumpFar() {
        std::string arrived;
        while (!m_out.empty() && m_out.front().end <= m_now) {
            arrived += m_out.front().bytes;
            m_out.pop_front();
        }
        if (!far) return;
        if (!m_farStarted) {
            far->setLineRate(static_cast<int>(m_actual));
            far->start(m_now);
            m_farStarted = true;
        }
        if (!arrived.empty()) far->receive(arrived, m_now);
        far->tick(m_now);
        const std::string answer = far->takeOutput();
        far->written(m_now);
        if (!answer.empty()) schedule(answer, m_in, m_inFreeAt, false);
    }

    int m_nominal;
    double m_actual;
    bool m_reportsQueue;
    int64_t m_now = 0;
    int64_t m_outFreeAt = 0, m_inFreeAt = 0;
    std::deque<Chunk> m_out, m_in;
    bool m_farStarted = false;
};

kermit::Settings kermitSettings() {
    kermit::Settings s;
    s.window = 30;
    s.longLength = 4000;
    s.blockCheck = 3;
    return s;
}

}  // namespace

// 9600 bit/s told, 5% and 15% slower in fact, with and without a queue to
// ask, and flow control holding the line for 8 s (longer than the
// sender's time-out) in the middle: every packet goes once.
TEST(TransferRunner, KermitResendsNothingOnALineSlowerThanItsRate) {
    struct Case {
        const char* name;
        double actual;
        bool reportsQueue;
        int64_t pauseFrom, pauseTo;
    };
    const Case cases[] = {
        {"5% slow, serial port", 912, true, -1, -1},
        {"15% slow, serial port", 816, true, -1, -1},
        {"5% slow, pseudo-terminal", 912, false, -1, -1},
        {"15% slow, pseudo-terminal", 816, false, -1, -1},
        {"flow control holds 8 s, serial port", 960, true, 20'000, 28'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = randomData(60'000, 7);
        kermit::Engine sender(kermit::Role::Send, kermitSettings());
        // A receiver patient enough not to give up on a packet the pause
        // holds halfway.
        kermit::Settings patient = kermitSettings();
        patient.timeoutMs = 60'000;
        kermit::Engine receiver(kermit::Role::Receive, patient);
        MemorySource source("fw.bin", data);
        MemorySink sink;
        sender.setSource(&source);
        receiver.setSink(&sink);
        VirtualLine line(960, c.actual, c.reportsQueue);
        line.far = &receiver;
        line.pauseFrom = c.pauseFrom;
        line.pauseTo = c.pauseTo;
        ASSERT_EQ(transfer::runTransfer(sender, line, nullptr), transfer::Outcome::Success)
            << sender.failureReason();
        EXPECT_TRUE(sink.stored["fw.bin"] == data);
        EXPECT_EQ(sender.stats().errors, 0) << "time-outs or resends";
        EXPECT_EQ(receiver.stats().errors, 0);
    }
}

// Flow control holds the line for 15 s with the far end silent: the
// packet's time-out starts only once the queue has emptied, and it is the
// shortest one (no round trip measured yet: at this rate, what a 4000-byte
// packet needs).
TEST(TransferRunner, ATimeOutDoesNotStartBeforeTheBytesHaveLeft) {
    const int64_t shortest = [] {
        kermit::Engine e(kermit::Role::Send, kermitSettings());
        e.setLineRate(960);
        return e.currentTimeoutMs();
    }();
    EXPECT_GT(shortest, 4000 * 1000 / 960);
    kermit::Engine sender(kermit::Role::Send, kermitSettings());
    MemorySource source("fw.bin", randomData(1000, 1));
    sender.setSource(&source);
    VirtualLine line(960, 960, true);
    line.pauseFrom = 10;
    line.pauseTo = 15'010;
    transfer::runTransfer(sender, line, nullptr);
    ASSERT_GT(line.writes.size(), 1u);
    const int64_t sendInitLeft = 15'010;  // a few bytes, written at 0, out when the pause ends
    EXPECT_GE(line.writes[1].at, sendInitLeft + shortest);
    EXPECT_LT(line.writes[1].at, sendInitLeft + shortest + 200);
    EXPECT_EQ(line.writes[1].bytes, line.writes[0].bytes) << "the Send-Init again";
}

// The runner paces a line that reports no queue by its nominal rate: never
// more than a fraction of a second ahead, although a window of long
// packets is ready.
TEST(TransferRunner, APacedLineIsNeverMoreThanAFractionOfASecondAhead) {
    kermit::Engine sender(kermit::Role::Send, kermitSettings());
    kermit::Engine receiver(kermit::Role::Receive, kermitSettings());
    MemorySource source("fw.bin", randomData(40'000, 2));
    MemorySink sink;
    sender.setSource(&source);
    receiver.setSink(&sink);
    VirtualLine line(960, 960, false);
    line.far = &receiver;
    ASSERT_EQ(transfer::runTransfer(sender, line, nullptr), transfer::Outcome::Success);
    size_t total = 0;
    for (const auto& w : line.writes) {
        total += w.bytes.size();
        const int64_t lineMs = static_cast<int64_t>(total) * 1000 / 960;
        EXPECT_LE(lineMs - w.at, 400) << "written " << total << " bytes";
    }
}

// An abort on a line at 9600 bit/s with a window of long packets in the
// queue: the stop goes out, the peer hears it, and the pump has ended
// well within a second of the abort (the rest of the second is the loaded
// machine's), whether the peer falls silent or keeps talking.
TEST(TransferRunner, AnAbortEndsThePumpWithinASecond) {
    struct Case {
        const char* name;
        bool zmodem;
        bool weSend;
    };
    const Case cases[] = {
        {"Kermit sending", false, true},
        {"Kermit receiving from a streaming sender", false, false},
        {"ZMODEM sending", true, true},
        {"ZMODEM receiving", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source("fw.bin", randomData(200'000, 3));
        MemorySink sink;
        std::unique_ptr<transfer::Engine> ours, theirs;
        if (c.zmodem) {
            auto make = [&](bool send) {
                auto e = std::make_unique<transfer::zmodem::Engine>(
                    send ? transfer::zmodem::Role::Send : transfer::zmodem::Role::Receive,
                    transfer::zmodem::Settings{});
                if (send) e->setSources({&source});
                e->setSink(&sink);
                return e;
            };
            ours = make(c.weSend);
            theirs = make(!c.weSend);
        } else {
            auto make = [&](bool send) {
                auto e = std::make_unique<kermit::Engine>(
                    send ? kermit::Role::Send : kermit::Role::Receive, kermitSettings());
                e->setSource(&source);
                e->setSink(&sink);
                return e;
            };
            ours = make(c.weSend);
            theirs = make(!c.weSend);
        }
        VirtualLine line(960, 960, false);
        line.far = theirs.get();
        std::atomic<bool> abort{false};
        line.abortFlag = &abort;
        line.abortAt = 20'000;
        EXPECT_EQ(transfer::runTransfer(*ours, line, &abort), transfer::Outcome::Aborted);
        EXPECT_GE(line.nowMs(), 20'000);
        EXPECT_LE(line.nowMs(), 20'700)
            << "the pump ended " << line.nowMs() - 20'000 << " ms after the abort";
        // What is on the line when the program ends still reaches the peer.
        line.read(500);
        EXPECT_TRUE(theirs->finished()) << "the peer heard the stop";
        EXPECT_EQ(theirs->stats().lastError, transfer::ErrorNo::PeerError);
    }
}
