// The Communications menu's port choice and the hand-off file comchk.txt.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::startscreen {

class PortMenu {
public:
    explicit PortMenu(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::startscreen
