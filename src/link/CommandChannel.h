// The command channel: command lines out, replies in, silence detected.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::link {

class CommandChannel {
public:
    explicit CommandChannel(app::System& sys) : m_sys(sys) {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::link
