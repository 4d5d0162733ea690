// Message boxes and input prompts as Qt dialogs.
#pragma once

#include <QWidget>
#include <functional>

#include "ui/Dialogs.h"

namespace nvx::gui {

class QtDialogs : public ui::Dialogs {
public:
    // Runs before a dialog opens, so the windows show the state the core
    // has reached (the host renders every window there).
    std::function<void()> beforeShow;
    std::function<void()> afterShow;

    ui::Answer messageBox(const ui::MessageBoxRequest& request) override;
    std::optional<std::string> inputBox(const ui::InputRequest& request) override;
};

QString toQt(const std::string& cp1252);
std::string fromQt(const QString& text);

}  // namespace nvx::gui
