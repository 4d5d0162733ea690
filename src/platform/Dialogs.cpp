/*
 * Maps the dialog enums to fixed words, one overload for each enum; the results are string
 * literals, so callers never free them.
 */
#include "platform/Dialogs.h"

namespace nvx::platform {

const char* toString(Icon icon) {
    switch (icon) {
        case Icon::None:
            return "none";
        case Icon::Critical:
            return "critical";
        case Icon::Question:
            return "question";
        case Icon::Exclamation:
            return "exclamation";
        case Icon::Information:
            return "information";
    }
    // Reached only by a value outside the enumerators, such as a cast integer. With no default
    // label in the switch, a compiler that checks enum switches can warn when a new enumerator has
    // no case.
    return "?";
}

const char* toString(Buttons buttons) {
    switch (buttons) {
        case Buttons::OK:
            return "OK";
        case Buttons::OKCancel:
            return "OKCancel";
        case Buttons::AbortRetryIgnore:
            return "AbortRetryIgnore";
        case Buttons::YesNoCancel:
            return "YesNoCancel";
        case Buttons::YesNo:
            return "YesNo";
        case Buttons::RetryCancel:
            return "RetryCancel";
    }
    return "?";
}

// "OK" is also what the Buttons overload gives for its OK, so the text alone does not tell which
// enum it came from.
const char* toString(Answer answer) {
    switch (answer) {
        case Answer::OK:
            return "OK";
        case Answer::Cancel:
            return "Cancel";
        case Answer::Abort:
            return "Abort";
        case Answer::Retry:
            return "Retry";
        case Answer::Ignore:
            return "Ignore";
        case Answer::Yes:
            return "Yes";
        case Answer::No:
            return "No";
    }
    return "?";
}

}  // namespace nvx::platform
