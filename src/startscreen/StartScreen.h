// The start screen Main: model choice, versions, Continue, help, about, service.
#pragma once

namespace nvx::app {
class System;
}

namespace nvx::startscreen {

class StartScreen {
public:
    explicit StartScreen(app::System& sys) : m_sys(sys) {}

public:
    // Show the start screen (its load runs the first time).
    void show() {}
    void hide() {}

private:
    [[maybe_unused]] app::System& m_sys;
};

}  // namespace nvx::startscreen
