// "Find my cycler" in a window: every serial device this user may open is
// asked who it is (link/Scan.h), with the progress shown, and the user
// picks one of the cyclers that answered.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "link/Scan.h"

class QWidget;

namespace nvx::platform {
class AppConfig;
class EventLoop;
class ProfileFiles;
}  // namespace nvx::platform

namespace nvx::gui {

// A port the program itself holds open: scanning it needs it closed, which
// is offered first.
struct OwnPort {
    std::string device;  // empty: none open
    std::string port;    // "COM1"
    std::function<void()> close;
};

// Scans the devices (COM1..COM9 as mapped, then every serial device the
// system lists) at CCOMM.INI's line settings and lists what answered under
// `question`. The cycler chosen, or nothing (none answered, the list was
// closed, or something other than a cycler was chosen; each said so).
std::optional<link::ScanResult> findMyCycler(QWidget* parent, platform::EventLoop& loop,
                                             platform::AppConfig& config,
                                             platform::ProfileFiles& profile,
                                             const QString& question, const OwnPort& own = {});

}  // namespace nvx::gui
