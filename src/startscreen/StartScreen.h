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

    // The model chosen with the option buttons optnHelion and optnQuorva.
    // Minimal stand-in until the start screen's model lands.
    bool helionChosen() const { return m_helion; }
    bool quorvaChosen() const { return m_quorva; }
    void chooseModel(bool helion, bool quorva) {
        m_helion = helion;
        m_quorva = quorva;
    }

private:
    [[maybe_unused]] app::System& m_sys;
    bool m_helion = false;
    bool m_quorva = false;
};

}  // namespace nvx::startscreen
