// A whole System on virtual time for tests: in-memory ports, scripted
// dialogs, recording fakes for Kermit and processes, and a temporary folder
// that holds the configuration (CCOMM.INI, nvx.ini) and drive C.
#pragma once

#include <memory>
#include <string>

#include "app/System.h"
#include "platform/MemoryPort.h"
#include "platform/VirtualEventLoop.h"
#include "support/Fakes.h"
#include "support/Files.h"
#include "support/ScriptedDialogs.h"

namespace nvx::test {

class TestSystem {
public:
    // `ccommIni`: content of CCOMM.INI before the System starts (none when empty).
    explicit TestSystem(const std::string& ccommIni = {});

    TempDir dir;
    platform::VirtualEventLoop loop;
    ScriptedDialogs dialogs;
    platform::MemoryPortBackend ports;
    platform::SerialLibrary serial{ports, loop};
    RecordingKermit kermit;
    std::unique_ptr<platform::ProfileFiles> profile;
    platform::PathMap paths;
    RecordingProcess process;
    std::unique_ptr<platform::AppConfig> config;
    std::unique_ptr<app::System> sys;

    std::string configDir() const { return dir.file("config"); }
    std::string ccommPath() const { return dir.file("config/CCOMM.INI"); }
    std::string driveC() const { return dir.file("drive_c"); }
    // Host path of a Windows path.
    std::string host(const std::string& windowsPath) const { return paths.toHost(windowsPath); }
};

}  // namespace nvx::test
