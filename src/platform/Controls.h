// The state of a window's controls as plain data: what screen models are
// made of.
//
// The core reads and writes these; a Qt window renders them and forwards
// the user's events to the core. The upgrade engine keeps the records of
// what it shows while it works (the service screen's terminal, the dial-up
// windows) in the same terms, which is why they sit below it. Every control of a screen is a
// Control (caption or text, enabled, visible, checked) or a ListControl (items and selection); a
// screen is a record of named controls plus its own visibility. Tests assert on the models.
//
// Texts are Windows-1252 like everything inside the core, except in
// controls marked `host`: those hold a host path or file name exactly as
// the system gives it (UTF-8 bytes on Linux), which is shown and read back
// unconverted and is opened as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nvx::platform {

struct Control {
    std::string text;  // caption of a button, label, menu item; content of a text box
    bool enabled = true;
    bool visible = true;
    bool checked = false;  // check mark of a menu item, value of an option button
    bool host = false;     // the text is a host path (see above)
};

struct ListControl {
    std::vector<std::string> items;
    int selected = -1;  // index, -1 for none
    bool enabled = true;
    bool visible = true;
    bool host = false;  // the items are host paths
};

struct ScreenState {
    std::string caption;
    bool loaded = false;
    bool visible = false;
    // Bumped by the core whenever it changes the screen, so a view knows to
    // render again.
    uint64_t revision = 0;
    void touch() { ++revision; }
};

}  // namespace nvx::platform
