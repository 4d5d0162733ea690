// Identification, status check and reset of the cycler.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::link {

class Cycler {
public:
    explicit Cycler(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::link
