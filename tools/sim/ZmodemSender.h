// The simulated cycler sending a file by ZMODEM, as a cycler that starts a
// send on its own does: "rz\r", the ZRQINIT header, then the session, on our
// own ZMODEM engine pumped on the simulator's clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/transfer/DiskFiles.h"
#include "platform/transfer/zmodem/Engine.h"
#include "sim/CyclerSim.h"

namespace nvx::sim {

class ZmodemSender {
public:
    // `path` is opened at once; check ok() before start().
    ZmodemSender(const std::string& path, SimClock clock,
                 std::function<void(const std::string&)> write);
    ~ZmodemSender();
    ZmodemSender(const ZmodemSender&) = delete;
    ZmodemSender& operator=(const ZmodemSender&) = delete;

    bool ok() const { return m_source.ok(); }
    void start();
    // Bytes from the program.
    void receive(std::string_view bytes);
    // The session is over (either way) and the line is quiet again.
    bool done() const;
    const platform::transfer::Engine& engine() const { return m_engine; }

private:
    void pump();

    platform::transfer::DiskFileSource m_source;
    SimClock m_clock;
    std::function<void(const std::string&)> m_write;
    platform::transfer::zmodem::Engine m_engine;
    int64_t m_armedAt = -1;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace nvx::sim
