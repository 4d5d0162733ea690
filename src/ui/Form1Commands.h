// What a user can do on the service screen (ui::Form1Model): its buttons,
// its menus, a key typed into the send box and closing it. The screen's
// window forwards each to this interface; the program's root implements it
// over the subsystems that carry them out.
#pragma once

#include <string>

namespace nvx::ui {

class Form1Commands {
public:
    virtual ~Form1Commands() = default;

    // The buttons: the port, the terminal and the tools.
    virtual void Command1_Click() = 0;
    virtual void Command3_Click() = 0;
    virtual void Command4_Click() = 0;
    virtual void Command11_Click() = 0;
    virtual void Command19_Click() = 0;
    virtual void Command6_Click() = 0;
    virtual void Command7_Click() = 0;
    virtual void cmdFileSearch_Click() = 0;
    virtual void Command20_Click() = 0;
    virtual void Command9_Click() = 0;  // "SetPath"
    // The upgrade-step buttons (carried by the screen, never shown).
    virtual void Command8_Click() = 0;
    virtual void Command10_Click() = 0;
    virtual void Command12_Click() = 0;
    virtual void Command2_Click() = 0;
    virtual void Command15_Click() = 0;
    virtual void Command5_Click() = 0;
    virtual void Command13_Click() = 0;
    virtual void Command14_Click() = 0;
    virtual void Command16_Click() = 0;
    virtual void Command17_Click() = 0;
    virtual void Command18_Click() = 0;

    // The menus.
    virtual void exitcomm_Click() = 0;
    virtual void aboutcomm_Click() = 0;
    virtual void Connect_Click() = 0;
    virtual void settings_Click() = 0;
    virtual void disconnect_Click() = 0;
    virtual void ksend_Click() = 0;
    virtual void kreceive_Click() = 0;
    virtual void saveonexit_Click() = 0;
    virtual void connectatstart_Click() = 0;
    // A Transfers menu item other than the two Kermit ones, by its caption.
    virtual void transferItem_Click(const std::string& caption) = 0;

    // A key typed into the send box (its character code).
    virtual void Exchange_KeyPress(int code) = 0;
    // Closing the screen unloads it: the program ends.
    virtual void Form_Unload() = 0;
};

}  // namespace nvx::ui
