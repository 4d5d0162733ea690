// The service screen "Norvane Updater Service Screen" as plain state: the
// engine's record of its terminal, counters and Transfers menu
// (link::ServiceTerminal), and the buttons and menus the user works; and
// the table of its controls that its window is made from.
#pragma once

#include <string>

#include "link/ServiceTerminal.h"
#include "ui/Controls.h"

namespace nvx::ui {

// Holds the service screen's controls as data and describes, in a table beside them, how a window
// is to be built from them. The model extends the terminal record, so the boxes, counters and
// Transfers items come from the base and sit next to the captions, buttons and menus added here.
// Table rows name a control by pointer to member, so they carry no state: a reader applies a row
// to a model object to reach the live control. A control added to the model gets no row by itself;
// one must be added by hand.
struct Form1Model : link::ServiceTerminal {
    // The terminal's and counters' captions.
    Control Label1{"Command Send:"};
    Control Label2{"Cycler Response:"};
    // One caption heads three separate labels: its runs of spaces spread the words over Label4,
    // Label5 and Label7, which the table puts at lefts 120, 1800 and 3240 in the row below.
    // Changing the spacing or the width of 4215 moves the headings off their values.
    Control Label6{"Chars Sent             SREC's Sent            File"};
    // Label8 stands on the same row, starting at 1800, just past this caption's right edge at 120
    // + 1575 = 1695.
    Control Label9{"Error's recieved"};
    Control Label13{"Folders and Programs"};
    Control Label10{"N/A"};
    Control Label12{""};

    // Buttons shown.
    Control Command1{"Open Com"};
    // Each button's click reaches the method of Form1Commands that has the field's name plus
    // _Click, so the caption can change without touching the handler, but the field name can't
    // change alone.
    Control Command3{"Close Com"};
    Control Command6{"Kermit Send"};
    Control cmdFileSearch{"File Search"};
    Control Command7{"TransferErrorON"};
    Control Command20{"Scanner"};
    Control Command4{"Clear Text"};
    Control Command9{"SetPath"};
    // The one button with a height of 495 in the table; it ends at 5040 + 495 = 5535, clear of
    // Command19 at 5640.
    Control Command11{"CloseCommNoMSG"};
    Control Command19{"Timer1 ON"};

    // Buttons carried but not shown.
    Control Command8{"InitSend", true, false};
    // The third value, false, is what sets this group apart from the shown buttons. The table
    // still gives these a row and a position like any other, so whether a button shows is told by
    // the model and not by its row.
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
    // In a Qt menu the ampersand isn't drawn: it marks the next letter, here x, as the access key.
    Control aboutcomm{"&About"};
    Control Connect{"&Connect"};
    Control settings{"&Settings..."};
    // The trailing space is part of the caption, so a comparison by text has to include it.
    Control disconnect{"&Disconnect "};
    // The values are positional: the first two flags are spelled out only to reach the last one,
    // which no control here outside the Options menu sets.
    Control saveonexit{"&Save on Exit", true, true, true};
    Control connectatstart{"&Connect on Startup", true, true, true};
};

// Every control of the screen once: its name, its field in the model, what
// shows it and where the screen's design puts it (in twips; a menu item
// has its menu and whether a separator comes before it instead). In the
// order the window makes them; menu items in menu order.
struct Form1Control {
    // Both enums are unscoped, so their enumerators share this struct's scope and must not clash.
    // A menu enumerator called plain Control would also hide the type Control that the field
    // member below needs, hence ControlMenu.
    enum Kind { Label, GreyLabel, TextBox, Button, MenuItem };
    // The menus, in the menu bar's order.
    enum Menu { NoMenu, File, ControlMenu, Transfers, Options };
    // Repeats the field's identifier as text. Nothing checks that the two agree, so rename both
    // together.
    const char* name;
    // Read as model.*field. Members inherited from ServiceTerminal fit too, since a pointer to a
    // base's member converts to one of the derived struct; the member's type must be exactly
    // Control, though, as a type derived from it doesn't convert.
    Control Form1Model::*field;
    Kind kind;
    // A twip is 1/1440 inch, so at 96 dots per inch 15 twips make a pixel: a button of 1455 by 255
    // comes to 97 by 17. Menu items leave all four at 0.
    int left = 0, top = 0, width = 0, height = 0;
    Menu menu = NoMenu;
    // Set on both crysprot and ksend, it leaves crysprot alone between two separators.
    bool separated = false;  // a separator before this menu item
};

namespace form1_design {
using M = Form1Model;
using C = Form1Control;
// Fills the row by position, so the order of Form1Control's members must stay in step with these
// helpers. The menu and separator keep their defaults, NoMenu and false.
constexpr C label(const char* n, Control M::*f, int l, int t, int w, int h) {
    return {n, f, C::Label, l, t, w, h};
}
constexpr C grey(const char* n, Control M::*f, int l, int t, int w, int h) {
    return {n, f, C::GreyLabel, l, t, w, h};
}
constexpr C box(const char* n, Control M::*f, int l, int t, int w, int h) {
    return {n, f, C::TextBox, l, t, w, h};
}
constexpr C button(const char* n, Control M::*f, int l, int t, int w, int h) {
    return {n, f, C::Button, l, t, w, h};
}
// The four zeros stand in for the position so that the menu can follow. The crysprot row, for
// example, becomes MenuItem, 0, 0, 0, 0, Transfers, true.
constexpr C item(C::Menu menu, const char* n, Control M::*f, bool separated = false) {
    return {n, f, C::MenuItem, 0, 0, 0, 0, menu, separated};
}
}  // namespace form1_design

// Row order matters twice: it is the order of creation, and within a menu it is the order the user
// sees, so a new item goes where it should appear. Keep rows of one menu together, since a
// separator belongs before the item that carries it.
inline constexpr Form1Control kForm1Controls[] = {
    form1_design::label("Label1", &Form1Model::Label1, 120, 240, 1455, 255),
    form1_design::box("Exchange", &Form1Model::Exchange, 120, 480, 4332, 1455),
    form1_design::label("Label2", &Form1Model::Label2, 120, 2040, 1575, 255),
    form1_design::box("Exchange1", &Form1Model::Exchange1, 120, 2280, 4332, 1455),
    form1_design::label("Label11", &Form1Model::Label11, 120, 4080, 1215, 255),
    form1_design::grey("Label6", &Form1Model::Label6, 120, 4440, 4215, 255),
    form1_design::grey("Label4", &Form1Model::Label4, 120, 4920, 1215, 255),
    form1_design::grey("Label5", &Form1Model::Label5, 1800, 4920, 1215, 255),
    form1_design::grey("Label7", &Form1Model::Label7, 3240, 4920, 1095, 255),
    form1_design::grey("Label9", &Form1Model::Label9, 120, 5280, 1575, 255),
    form1_design::grey("Label8", &Form1Model::Label8, 1800, 5280, 255, 255),
    form1_design::grey("Label3", &Form1Model::Label3, 5880, 360, 975, 375),
    form1_design::label("Label13", &Form1Model::Label13, 5040, 3240, 1455, 495),
    form1_design::label("Label10", &Form1Model::Label10, 5040, 3960, 2175, 255),
    form1_design::label("Label12", &Form1Model::Label12, 6600, 3360, 2655, 255),
    form1_design::button("Command1", &Form1Model::Command1, 7080, 360, 1455, 255),
    form1_design::button("Command3", &Form1Model::Command3, 7080, 720, 1455, 255),
    form1_design::button("Command6", &Form1Model::Command6, 5040, 1320, 1575, 255),
    form1_design::button("cmdFileSearch", &Form1Model::cmdFileSearch, 5040, 1680, 1575, 255),
    form1_design::button("Command7", &Form1Model::Command7, 5040, 2040, 1575, 255),
    form1_design::button("Command20", &Form1Model::Command20, 5040, 2760, 1575, 255),
    form1_design::button("Command4", &Form1Model::Command4, 1560, 3960, 1455, 255),
    form1_design::button("Command9", &Form1Model::Command9, 7080, 4680, 1455, 255),
    form1_design::button("Command11", &Form1Model::Command11, 7080, 5040, 1455, 495),
    form1_design::button("Command19", &Form1Model::Command19, 7080, 5640, 1455, 255),
    form1_design::button("Command8", &Form1Model::Command8, 7080, 1320, 1455, 255),
    form1_design::button("Command10", &Form1Model::Command10, 7080, 1680, 1455, 255),
    form1_design::button("Command12", &Form1Model::Command12, 7080, 2040, 1455, 255),
    form1_design::button("Command2", &Form1Model::Command2, 7080, 2400, 1455, 255),
    form1_design::button("Command15", &Form1Model::Command15, 5040, 2400, 1575, 255),
    form1_design::button("Command5", &Form1Model::Command5, 7080, 2760, 1455, 255),
    form1_design::button("Command13", &Form1Model::Command13, 7080, 4320, 1455, 255),
    form1_design::button("Command14", &Form1Model::Command14, 5400, 4320, 1455, 255),
    form1_design::button("Command16", &Form1Model::Command16, 5400, 4680, 1455, 255),
    form1_design::button("Command17", &Form1Model::Command17, 5400, 5040, 1455, 255),
    form1_design::button("Command18", &Form1Model::Command18, 5400, 5400, 1455, 255),
    form1_design::item(Form1Control::File, "exitcomm", &Form1Model::exitcomm),
    form1_design::item(Form1Control::File, "aboutcomm", &Form1Model::aboutcomm),
    form1_design::item(Form1Control::ControlMenu, "Connect", &Form1Model::Connect),
    form1_design::item(Form1Control::ControlMenu, "settings", &Form1Model::settings),
    form1_design::item(Form1Control::ControlMenu, "disconnect", &Form1Model::disconnect),
    form1_design::item(Form1Control::Transfers, "areceive", &Form1Model::areceive),
    form1_design::item(Form1Control::Transfers, "asend", &Form1Model::asend),
    form1_design::item(Form1Control::Transfers, "crysprot", &Form1Model::crysprot, true),
    form1_design::item(Form1Control::Transfers, "ksend", &Form1Model::ksend, true),
    form1_design::item(Form1Control::Transfers, "kreceive", &Form1Model::kreceive),
    form1_design::item(Form1Control::Transfers, "xsend", &Form1Model::xsend, true),
    form1_design::item(Form1Control::Transfers, "xreceive", &Form1Model::xreceive),
    form1_design::item(Form1Control::Transfers, "xcsend", &Form1Model::xcsend, true),
    form1_design::item(Form1Control::Transfers, "xcreceive", &Form1Model::xcreceive),
    form1_design::item(Form1Control::Transfers, "ysend", &Form1Model::ysend, true),
    form1_design::item(Form1Control::Transfers, "yreceive", &Form1Model::yreceive),
    form1_design::item(Form1Control::Transfers, "tysend", &Form1Model::tysend, true),
    form1_design::item(Form1Control::Transfers, "tyreceive", &Form1Model::tyreceive),
    form1_design::item(Form1Control::Transfers, "zmodemsnd", &Form1Model::zmodemsnd, true),
    form1_design::item(Form1Control::Transfers, "zmodemrcv", &Form1Model::zmodemrcv),
    form1_design::item(Form1Control::Options, "saveonexit", &Form1Model::saveonexit),
    form1_design::item(Form1Control::Options, "connectatstart", &Form1Model::connectatstart),
};

}  // namespace nvx::ui
