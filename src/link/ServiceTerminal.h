// What the engine shows on the service screen while it works: the command
// and reply boxes, the counters, the connection label and the Transfers
// menu, which opens with a link. The engine writes these fields and bumps
// the screen's revision; the service screen's model is built on this record
// and its window reads it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Controls.h"

namespace nvx::link {

struct ServiceTerminal {
    platform::ScreenState screen{"Norvane Updater Service Screen"};

    // Terminal and counters.
    platform::Control Exchange{"", false};   // send box
    platform::Control Exchange1{"", false};  // receive box
    platform::Control Label11{"0"};
    platform::Control Label4{""};
    platform::Control Label5{""};
    platform::Control Label7{""};
    platform::Control Label8{"0"};
    platform::Control Label3{"Comm Port Closed"};

    // The fifteen Transfers menu items, disabled until a link is open.
    platform::Control asend{"ASCII Send", false};
    platform::Control areceive{"ASCII Receive", false};
    platform::Control xsend{"XMODEM Send...", false};
    platform::Control xreceive{"XMODEM Receive...", false};
    platform::Control xcsend{"XMODEM CRC Send...", false};
    platform::Control xcreceive{"XMODEM CRC Receive...", false};
    platform::Control ysend{"XMODEM-1K Send...", false};
    platform::Control yreceive{"XMODEM-1K Receive...", false};
    platform::Control ksend{"Kermit Send...", false};
    platform::Control kreceive{"Kermit Receive...", false};
    platform::Control zmodemrcv{"ZMODEM Receive...", false};
    platform::Control zmodemsnd{"ZMODEM Send...", false};
    platform::Control tyreceive{"True Ymodem Receive...", false};
    platform::Control tysend{"True Ymodem Send...", false};
    platform::Control crysprot{"Crystal Protocol", false};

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
        for (platform::Control* c :
             {&asend, &areceive, &xsend, &xreceive, &xcsend, &xcreceive, &ysend, &yreceive, &ksend,
              &kreceive, &zmodemrcv, &zmodemsnd, &tyreceive, &tysend, &crysprot})
            f(*c);
    }
};

}  // namespace nvx::link
