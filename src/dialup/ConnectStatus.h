// Screen models of the dial-up windows.
//
// ConnectStatus: the small window that the four connection modes show
// while they set a modem up, dial or wait for a call: a one-line text
// Text1, a progress bar ProgressBar1 (0 to 100) and a Cancel button that
// asks the running mode to stop.
//
// Form28 ("Modem File Progress"): the modem database's window, a label and
// a progress bar; it centres itself on the screen when it is loaded.
#pragma once

#include "platform/Controls.h"

namespace nvx::dialup {

struct ConnectStatusModel : platform::ScreenState {
    ConnectStatusModel() { caption = "Connection Status"; }
    platform::Control Text1;
    int ProgressBar1 = 0;
    platform::Control Cancel{"Cancel"};
};

struct Form28Model : platform::ScreenState {
    Form28Model() { caption = "Modem File Progress"; }
    platform::Control Label1{"Reading Modem Database"};
    int ProgressBar1 = 0;
};

}  // namespace nvx::dialup
