// Modal dialogs: the message box and the input prompt.
//
// The core asks; the production implementation shows Qt dialogs, the test
// implementation answers from a script and records every box.
#pragma once

#include <optional>
#include <string>

namespace nvx::platform {

enum class Icon { None, Critical, Question, Exclamation, Information };
enum class Buttons { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class Answer { OK, Cancel, Abort, Retry, Ignore, Yes, No };

// The title a box shows when the caller gives none (the program's name).
inline constexpr const char* kDefaultTitle = "NVX";

struct MessageBoxRequest {
    std::string text;  // Windows-1252
    Buttons buttons = Buttons::OK;
    Icon icon = Icon::None;
    std::string title;  // empty: no title of its own (kDefaultTitle is shown)
};

struct InputRequest {
    std::string prompt;
    std::string title;
    bool masked = false;  // a password: typed characters are not shown
    std::string defaultText;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual Answer messageBox(const MessageBoxRequest& request) = 0;
    // The text typed, or nothing when the user cancelled.
    virtual std::optional<std::string> inputBox(const InputRequest& request) = 0;

    // Shorthands.
    Answer message(const std::string& text, Buttons b = Buttons::OK, Icon i = Icon::None,
                   const std::string& title = {}) {
        return messageBox({text, b, i, title});
    }
};

const char* toString(Icon icon);
const char* toString(Buttons buttons);
const char* toString(Answer answer);

}  // namespace nvx::platform
