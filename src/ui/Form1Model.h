// The service screen "Norvane Updater Service Screen" as plain state.
#pragma once

#include <string>

#include "ui/Controls.h"

namespace nvx::ui {

struct Form1Model {
    ScreenState screen{"Norvane Updater Service Screen"};

    // Terminal and counters.
    Control Label1{"Command Send:"};
    Control Exchange{"", false};   // send box
    Control Label2{"Cycler Response:"};
    Control Exchange1{"", false};  // receive box
    Control Label11{"0"};
    Control Label6{"Chars Sent             SREC's Sent            File"};
    Control Label4{""};
    Control Label5{""};
    Control Label7{""};
    Control Label9{"Error's recieved"};
    Control Label8{"0"};
    Control Label3{"Comm Port Closed"};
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

    // The fifteen Transfers menu items, disabled until a link is open.
    Control asend{"ASCII Send", false};
    Control areceive{"ASCII Receive", false};
    Control xsend{"XMODEM Send...", false};
    Control xreceive{"XMODEM Receive...", false};
    Control xcsend{"XMODEM CRC Send...", false};
    Control xcreceive{"XMODEM CRC Receive...", false};
    Control ysend{"XMODEM-1K Send...", false};
    Control yreceive{"XMODEM-1K Receive...", false};
    Control ksend{"Kermit Send...", false};
    Control kreceive{"Kermit Receive...", false};
    Control zmodemrcv{"ZMODEM Receive...", false};
    Control zmodemsnd{"ZMODEM Send...", false};
    Control tyreceive{"True Ymodem Receive...", false};
    Control tysend{"True Ymodem Send...", false};
    Control crysprot{"Crystal Protocol", false};

    // The terminal's boxes keep a long session's end, not all of it: past
    // kTerminalCap characters the oldest text goes, down to the last
    // kTerminalKeep characters from a line start, so the box is trimmed
    // seldom and never in mid-line.
    static constexpr size_t kTerminalCap = 64 * 1024;
    static constexpr size_t kTerminalKeep = 48 * 1024;
    static void capTerminal(std::string& box) {
        if (box.size() <= kTerminalCap) return;
        size_t from = box.size() - kTerminalKeep;
        const size_t lineEnd = box.find('\n', from);
        if (lineEnd != std::string::npos) {
            from = lineEnd + 1;
            while (from < box.size() && (box[from] == '\r' || box[from] == '\n')) ++from;
        }
        box.erase(0, from);
    }
    void appendReply(const std::string& text) {
        Exchange1.text += text;
        capTerminal(Exchange1.text);
    }

    template <typename F>
    void forEachTransferItem(F f) {
        for (Control* c : {&asend, &areceive, &xsend, &xreceive, &xcsend, &xcreceive, &ysend, &yreceive,
                           &ksend, &kreceive, &zmodemrcv, &zmodemsnd, &tyreceive, &tysend, &crysprot})
            f(*c);
    }
};

}  // namespace nvx::ui
