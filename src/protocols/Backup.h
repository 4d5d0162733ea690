// Saving the cycler's folders and programs to disk.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::protocols {

class Backup {
public:
    explicit Backup(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::protocols
