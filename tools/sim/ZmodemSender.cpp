// The simulated cycler's ZMODEM send (see ZmodemSender.h).
#include "sim/ZmodemSender.h"

#include <algorithm>

namespace nvx::sim {

namespace zmodem = platform::transfer::zmodem;

ZmodemSender::ZmodemSender(const std::string& path, SimClock clock,
                           std::function<void(const std::string&)> write)
    : m_source(path),
      m_clock(std::move(clock)),
      m_write(std::move(write)),
      m_engine(zmodem::Role::Send, zmodem::Settings{}) {
    m_engine.setSources({&m_source});
}

ZmodemSender::~ZmodemSender() { *m_alive = false; }

void ZmodemSender::start() {
    m_engine.start(m_clock.nowMs());
    pump();
}

void ZmodemSender::receive(std::string_view bytes) {
    m_engine.receive(bytes.data(), bytes.size(), m_clock.nowMs());
    pump();
}

bool ZmodemSender::done() const {
    return m_engine.finished() && !m_engine.lingering(m_clock.nowMs());
}

void ZmodemSender::pump() {
    // While it streams the engine has more at once; a few rounds here, then
    // the rest from the clock, so the line's answers get in between.
    for (int round = 0; round < 8; ++round) {
        const std::string out = m_engine.takeOutput();
        if (out.empty()) break;
        m_write(out);
        m_engine.written(m_clock.nowMs());
        const int64_t due = m_engine.nextDeadline();
        if (due < 0 || due > m_clock.nowMs()) break;
        m_engine.tick(m_clock.nowMs());
    }
    const int64_t due = m_engine.nextDeadline();
    if (due < 0 || due == m_armedAt) return;
    m_armedAt = due;
    std::weak_ptr<bool> alive = m_alive;
    m_clock.schedule(std::max<int64_t>(0, due - m_clock.nowMs()), [this, alive, due] {
        auto a = alive.lock();
        if (!a || !*a) return;
        if (m_armedAt == due) m_armedAt = -1;
        m_engine.tick(m_clock.nowMs());
        pump();
    });
}

}  // namespace nvx::sim
