// Every window of the program, made on one host over what each shows and
// drives. The composition root fills this in (src/main/ProgramWindows.h).
#pragma once

#include "dialup/Dialup.h"
#include "gui/Form1Window.h"
#include "gui/GuiHost.h"
#include "gui/MainWindow.h"
#include "gui/WinSeekWindow.h"
#include "ui/TransferWindow.h"

namespace nvx::bivex {
class KermitTransfer;
class Wizard;
}  // namespace nvx::bivex

namespace nvx::gui {

struct ProgramWindows {
    Form1Window::Parts form1;
    SettingsWindow::Parts settings;
    MainWindow::Parts start;
    AboutWindow::Parts about;
    ui::ReadmeModel& readme;
    WinSeekWindow::Parts search;
    dialup::Dialup& dialup;  // the connection's windows
    ui::TransferWindows& transfers;
    bivex::KermitTransfer& kermit;  // Form7, Form8 and the status screen
    bivex::Wizard& wizard;          // Bivex2 and Bivex1
};

// Adds every window to the host; each is made when its model first asks to
// be shown (AllWindows.cpp).
void createAllWindows(GuiHost& host, const ProgramWindows& windows);

}  // namespace nvx::gui
