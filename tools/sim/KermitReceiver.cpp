// Adapter between the simulator's receive-mode hook and the Kermit engine.
#include "sim/KermitReceiver.h"

#include <memory>

namespace nvx::sim {
namespace {

using platform::kermit::Engine;
using platform::kermit::FileSink;
using platform::kermit::Role;
using platform::kermit::Settings;

// Receives files by Kermit for the simulator, keeps them in memory and reports a complete one
// through a callback. Incoming bytes create an engine if none is running, feed it, and then pump()
// sends its output, drops it when finished or arms a timer for its next deadline. The timer ticks
// the engine and pumps again, so a transfer also moves on when no bytes arrive. The sink is shared
// by successive engines, which is why its buffer is emptied on open and on close.
class MemorySink : public FileSink {
public:
    explicit MemorySink(std::function<void(const std::string&, const std::string&)> done)
        : m_done(std::move(done)) {}
    bool open(const std::string& name) override {
        m_name = name;
        m_data.clear();
        return true;
    }
    bool write(const char* data, size_t n) override {
        m_data.append(data, n);
        return true;
    }
    bool close(bool complete) override {
        if (complete) m_done(m_name, m_data);
        m_data.clear();
        return true;
    }

private:
    std::function<void(const std::string&, const std::string&)> m_done;
    std::string m_name, m_data;
};

class KermitFileReceiver : public FileReceiver {
public:
    KermitFileReceiver(FileReceiverContext ctx, Settings settings)
        : m_ctx(std::move(ctx)), m_settings(settings), m_sink(m_ctx.fileReceived) {}
    ~KermitFileReceiver() override { *m_alive = false; }

    void receive(std::string_view bytes) override {
        const int64_t now = m_ctx.clock.nowMs();
        if (!m_engine) {
            m_engine = std::make_unique<Engine>(Role::Receive, m_settings);
            m_engine->setSink(&m_sink);
            m_engine->start(now);
        }
        m_engine->receive(bytes.data(), bytes.size(), now);
        pump();
    }

private:
    void pump() {
        const std::string out = m_engine->takeOutput();
        if (!out.empty()) m_ctx.write(out);
        if (m_engine->finished()) {
            // Back to waiting for the next transfer.
            m_engine.reset();
            // Forgets the old deadline, so that the next engine can arm a timer even for the same
            // time value.
            m_armedAt = -1;
            return;
        }
        const int64_t due = m_engine->nextDeadline();
        // A negative deadline means there is nothing to wait for, and an equal one already has its
        // timer.
        if (due < 0 || due == m_armedAt) return;
        m_armedAt = due;
        std::weak_ptr<bool> alive = m_alive;
        m_ctx.clock.schedule(std::max<int64_t>(0, due - m_ctx.clock.nowMs()), [this, alive, due] {
            auto a = alive.lock();
            if (!a || !*a || !m_engine) return;
            // If the deadline moved from 5000 to 7000, both timers fire; the one for 5000 must
            // leave the mark for 7000 in place, or pump() would arm that deadline twice.
            if (m_armedAt == due) m_armedAt = -1;
            m_engine->tick(m_ctx.clock.nowMs());
            pump();
        });
    }

    FileReceiverContext m_ctx;
    Settings m_settings;
    MemorySink m_sink;
    std::unique_ptr<Engine> m_engine;
    int64_t m_armedAt = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace

Settings bivexKermitSettings() {
    Settings s;
    s.image = true;
    s.window = 31;
    s.longLength = 4000;
    s.blockCheck = 3;
    return s;
}

FileReceiverFactory kermitFileReceiver(Settings settings) {
    return [settings](FileReceiverContext ctx) -> std::unique_ptr<FileReceiver> {
        return std::make_unique<KermitFileReceiver>(std::move(ctx), settings);
    };
}

}  // namespace nvx::sim
