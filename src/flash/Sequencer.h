// The upgrade sequencer: save, flash, reset, restore, complete.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::flash {

class Sequencer {
public:
    explicit Sequencer(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::flash
