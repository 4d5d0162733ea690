// Flash command set, flash initialisation and record streaming.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::flash {

class Flasher {
public:
    explicit Flasher(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::flash
