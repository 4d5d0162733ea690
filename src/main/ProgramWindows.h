// The windows of the program over its System: what each window shows and
// where its commands go, as main() and the idle-windows benchmark make them.
#pragma once

#include "app/System.h"
#include "gui/AllWindows.h"

namespace nvx::program {

inline gui::ProgramWindows windowsOf(app::System& sys) {
    return gui::ProgramWindows{
        {sys.form1, sys.engine.progress, sys.svc.loop, sys.form1Commands},
        {sys.service, sys.settings, sys.svc.loop, sys.svc.config, sys.svc.profile,
         [&sys] {
             const int port = sys.settings.Port;
             if (!sys.svc.serial.isOpen(port)) return gui::OwnPort{};
             return gui::OwnPort{sys.svc.config.deviceForPort(port), "COM" + std::to_string(port),
                                 [&sys] { sys.connection.Command11_Click(); }};
         }},
        {sys.start_model, sys.startScreen, sys.svc.config},
        {sys.startScreen.about(), sys.startScreen},
        sys.startScreen.readme(),
        {sys.search.model(), sys.search},
        sys.dialup,
        sys.transferWindows,
        sys.transfer,
        sys.wizard,
    };
}

// Every window of the program on `host`.
inline void createWindows(gui::GuiHost& host, app::System& sys) {
    gui::createAllWindows(host, windowsOf(sys));
}

}  // namespace nvx::program
