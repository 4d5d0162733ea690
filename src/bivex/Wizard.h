// The Bivex update wizard, Bivex1 and Bivex2.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::bivex {

class Wizard {
public:
    explicit Wizard(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::bivex
