// A Kermit engine on virtual time for the transfer and wizard tests.
//
// Each start call takes the next plan (or the default one): the engine
// then moves `rate` bytes per second in 100 ms steps through the serial
// library's transfer status, and declares `outcome` once `stopAt` bytes
// (default: the whole file) have moved. An abort stops the steps, marks
// the transfer aborted and answers `abortResult`.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "support/TestSystem.h"

namespace nvx::test {

struct TransferPlan {
    int32_t total = 10000;
    int32_t rate = 10000;  // bytes per second
    int32_t outcome = platform::Completion::Success;
    int32_t stopAt = -1;  // bytes at which the outcome is declared; -1: total
    int startResult = 1;
    std::string name = "DLOAD.ZIP";
    int32_t errorNo = 0;      // the library's last error number at the end
    std::string reason = {};  // and its words for a failure
};

class FakeEngine {
public:
    explicit FakeEngine(TestSystem& ts) : m_ts(ts) {
        ts.kermit.onSend = [this](int port, const std::string& text) {
            sent.push_back(text);
            sentAtMs.push_back(m_ts.loop.nowMs());
            return start(port);
        };
        ts.kermit.onReceive = [this](int port) { return start(port); };
        ts.kermit.onAbort = [this](int port) {
            ++m_generation;
            if (!m_running) return 0;
            m_running = false;
            m_ts.serial.transferStatus(port).completion = platform::Completion::Aborted;
            return abortResult;
        };
    }

    std::deque<TransferPlan> plans;
    TransferPlan fallback;
    int abortResult = 1;
    std::vector<std::string> sent;
    std::vector<int64_t> sentAtMs;
    std::vector<int64_t> endedAtMs;

    // Archive names of the sends, without the folder.
    std::vector<std::string> archives() const {
        std::vector<std::string> out;
        for (const auto& s : sent) out.push_back(s.substr(s.find(static_cast<char>(255)) + 1));
        return out;
    }
    bool running() const { return m_running; }

private:
    int start(int port) {
        TransferPlan plan = fallback;
        if (!plans.empty()) {
            plan = plans.front();
            plans.pop_front();
        }
        if (plan.startResult == -1) return -1;
        auto& st = m_ts.serial.transferStatus(port);
        st.reset();
        st.total = plan.total;
        st.setName(plan.name);
        m_running = true;
        step(port, plan, ++m_generation);
        return plan.startResult;
    }

    void step(int port, TransferPlan plan, uint64_t generation) {
        m_ts.loop.callAfter(100, [this, port, plan, generation] {
            if (generation != m_generation) return;
            auto& st = m_ts.serial.transferStatus(port);
            const int32_t stopAt = plan.stopAt < 0 ? plan.total : plan.stopAt;
            st.bytes = std::min(stopAt, st.bytes + plan.rate / 10);
            if (st.bytes >= stopAt) {
                if (plan.errorNo) st.errorNo = plan.errorNo;
                st.setReason(plan.reason);
                st.completion = plan.outcome;
                m_running = false;
                endedAtMs.push_back(m_ts.loop.nowMs());
                return;
            }
            step(port, plan, generation);
        });
    }

    TestSystem& m_ts;
    uint64_t m_generation = 0;
    bool m_running = false;
};

// A user's click: it waits in the window queue until the program lets
// window events run.
inline void clickAt(TestSystem& ts, int64_t atMs, std::function<void()> fn) {
    ts.loop.callAt(atMs, [&ts, fn] { ts.loop.post(fn); });
}

}  // namespace nvx::test
