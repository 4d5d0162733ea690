// What a screen asks of the program around it: to show or hide a screen it
// does not own, and to end the program. The program's composition root
// implements it; a screen is given this instead of the whole program, so
// the screens' folders never include each other or the root.
#pragma once

namespace nvx::ui {

class Navigation {
public:
    virtual ~Navigation() = default;
    virtual void showStartScreen() = 0;
    virtual bool startScreenVisible() const = 0;
    virtual void showServiceScreen() = 0;
    virtual void hideServiceScreen() = 0;
    // The usual way out: settings saved, the link closed, then the end.
    virtual void shutDown() = 0;
    // Ends at once: every timer stops and whoever drives the loop is told.
    virtual void endProgram() = 0;
    virtual bool hasEnded() const = 0;
};

}  // namespace nvx::ui
