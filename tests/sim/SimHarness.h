// A simulated cycler on a hand-driven clock, for tests of the model itself:
// send() writes a line as the program would, out() is what came back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/CyclerSim.h"

namespace nvx::sim::test {

class SimHarness {
public:
    explicit SimHarness(SimOptions opt = {}) : sim(std::move(opt), clock()) {
        sim.setOutput([this](const std::string& b) { m_out += b; });
    }

    void send(const std::string& line, const std::string& eol = "\r\n") { sim.receive(line + eol); }
    // Everything the cycler wrote since the last take().
    std::string take() { return std::exchange(m_out, {}); }
    // The lines of take(), without their CR LF.
    std::vector<std::string> takeLines() {
        std::vector<std::string> lines;
        std::string all = take();
        size_t pos = 0;
        while (pos < all.size()) {
            size_t e = all.find("\r\n", pos);
            if (e == std::string::npos) e = all.size();
            lines.push_back(all.substr(pos, e - pos));
            pos = e + 2;
        }
        return lines;
    }
    void advance(int64_t ms) {
        const int64_t end = m_now + ms;
        while (!m_due.empty() && m_due.begin()->first.first <= end) {
            m_now = std::max(m_now, m_due.begin()->first.first);
            auto fn = std::move(m_due.begin()->second);
            m_due.erase(m_due.begin());
            fn();
        }
        m_now = end;
    }
    int64_t now() const { return m_now; }

    // Erase sequence for the harness's model, each answered "ok ...".
    void prepareFlash(Model m) {
        const bool q = m == Model::Quorva;
        send(q ? "flashmask 33277,33277;" : "flashmask 33277;");
        send(q ? "flash 0,0;" : "flash 0;");
        send("nuke 24651,11730;");
    }
    void sendImage(const std::string& text) {
        size_t pos = 0;
        while (pos < text.size()) {
            size_t e = text.find_first_of("\r\n", pos);
            if (e == std::string::npos) e = text.size();
            if (e > pos) {
                send(text.substr(pos, e - pos));
                advance(100);
            }
            pos = e + 1;
        }
    }

    CyclerSim sim;

private:
    SimClock clock() {
        SimClock c;
        c.nowMs = [this] { return m_now; };
        c.schedule = [this](int64_t d, std::function<void()> fn) {
            m_due.emplace(std::make_pair(m_now + d, m_seq++), std::move(fn));
        };
        return c;
    }
    int64_t m_now = 0;
    uint64_t m_seq = 0;
    std::multimap<std::pair<int64_t, uint64_t>, std::function<void()>> m_due;
    std::string m_out;
};

inline std::string flashCommand(const std::string& section, int offset, int g1 = 24651,
                                int g2 = 11730) {
    return "flash \"" + section + "\"," + std::to_string(g1) + "," + std::to_string(g2) + "," +
           std::to_string(offset) + ";";
}

}  // namespace nvx::sim::test
