// Message boxes and input prompts as Qt dialogs.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/EventLoop.h"
#include "ui/Dialogs.h"

namespace nvx::gui {

class QtDialogs : public ui::Dialogs {
public:
    // Runs before a dialog opens, so the windows show the state the core
    // has reached (the host renders every window there).
    std::function<void()> beforeShow;
    std::function<void()> afterShow;
    // The loop whose program timers hold still while a dialog waits for the
    // user (a box opened from a button handler must not let ticks run under
    // it, any more than one opened inside a tick).
    platform::EventLoop* loop = nullptr;

    ui::Answer messageBox(const ui::MessageBoxRequest& request) override;
    std::optional<std::string> inputBox(const ui::InputRequest& request) override;
};

QString toQt(const std::string& cp1252);
std::string fromQt(const QString& text);
// A host path as the system gives it (UTF-8), never transcoded.
QString hostToQt(const std::string& hostPath);
std::string hostFromQt(const QString& path);

}  // namespace nvx::gui
