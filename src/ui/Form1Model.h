// The service screen "Norvane Updater Service Screen" as plain state: the
// engine's record of its terminal, counters and Transfers menu
// (link::ServiceTerminal), and the buttons and menus the user works.
#pragma once

#include <string>

#include "link/ServiceTerminal.h"
#include "ui/Controls.h"

namespace nvx::ui {

struct Form1Model : link::ServiceTerminal {
    // The terminal's and counters' captions.
    Control Label1{"Command Send:"};
    Control Label2{"Cycler Response:"};
    Control Label6{"Chars Sent             SREC's Sent            File"};
    Control Label9{"Error's recieved"};
    Control Label13{"Folders and Programs"};
    Control Label10{"N/A"};
    Control Label12{""};

    // Buttons shown.
    Control Command1{"Open Com"};
    Control Command3{"Close Com"};
    Control Command6{"Kermit Send"};
    Control cmdFileSearch{"File Search"};
    Control Command7{"TransferErrorON"};
    Control Command20{"Scanner"};
    Control Command4{"Clear Text"};
    Control Command9{"SetPath"};
    Control Command11{"CloseCommNoMSG"};
    Control Command19{"Timer1 ON"};

    // Buttons carried but not shown.
    Control Command8{"InitSend", true, false};
    Control Command10{"SendFile", true, false};
    Control Command12{"SaveProgms", true, false};
    Control Command2{"ReloadPgms", true, false};
    Control Command15{"Start Demo Full", true, false};
    Control Command5{"DemoFull Upg", true, false};
    Control Command13{"PageStatus", true, false};
    Control Command14{"Cycler Status", true, false};
    Control Command16{"init flash tmr", true, false};
    Control Command17{"Init page", true, false};
    Control Command18{"Reset Cycler", true, false};

    // Menus.
    Control exitcomm{"E&xit"};
    Control aboutcomm{"&About"};
    Control Connect{"&Connect"};
    Control settings{"&Settings..."};
    Control disconnect{"&Disconnect "};
    Control saveonexit{"&Save on Exit", true, true, true};
    Control connectatstart{"&Connect on Startup", true, true, true};
};

}  // namespace nvx::ui
