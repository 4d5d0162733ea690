// Kermit send and receive with the transfer status screen.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::bivex {

class KermitTransfer {
public:
    explicit KermitTransfer(app::System& sys) : m_sys(sys) {}

public:
    void unloadForm7() {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::bivex
