// A whole System on real time and a real device, for end-to-end tests:
// port 2 is the given device (a simulator's pseudo-terminal), dialogs are
// scripted, and a temporary folder holds the configuration and drive C.
// Ports 91 to 99 are the telephony modems of an nvx.ini written there.
#pragma once

#include <memory>
#include <string>

#include "app/System.h"
#include "platform/TermiosPort.h"
#include "support/Fakes.h"
#include "support/RealTimeLoop.h"
#include "support/ScriptedDialogs.h"
#include "support/TestSystem.h"

namespace nvx::test {

class DeviceSystem {
public:
    explicit DeviceSystem(const std::string& device)
        : ports([this, device](int port) {
              // Telephony modems (ports 91 to 99) as listed in the test's nvx.ini.
              if (port >= 91) return platform::AppConfig(dir.path()).deviceForPort(port);
              return port == 2 ? device : std::string();
          }),
          profile([this](const std::string& name) { return dir.file(name); }),
          config(dir.path()) {
        paths.setDriveRoot('C', dir.file("drive_c"));
        sys = std::make_unique<app::System>(
            app::Services{loop, dialogs, serial, kermit, profile, paths, process, config});
    }

    TempDir dir;
    RealTimeLoop loop;
    ScriptedDialogs dialogs;
    platform::TermiosPortBackend ports;
    platform::SerialLibrary serial{ports, loop};
    RecordingKermit kermit;
    platform::ProfileFiles profile;
    platform::PathMap paths;
    RecordingProcess process;
    platform::AppConfig config;
    std::unique_ptr<app::System> sys;
};

}  // namespace nvx::test
