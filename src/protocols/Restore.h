// Writing saved folders and programs back into the cycler.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::protocols {

class Restore {
public:
    explicit Restore(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::protocols
