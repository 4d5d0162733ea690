// The upgrade software inventory: version files and required files per model.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::inventory {

class Inventory {
public:
    explicit Inventory(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::inventory
