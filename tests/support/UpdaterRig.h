// What an updater under test runs on: a scratch drive C, virtual time,
// scripted dialogs and in-memory ports, with the services built from them.
// Fixtures add their own cycler and updater next to it.
#pragma once

#include <memory>
#include <string>

#include "link/Line.h"
#include "platform/EventLoop.h"
#include "platform/MemoryPort.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Serial.h"
#include "platform/VirtualEventLoop.h"
#include "support/Fakes.h"
#include "support/Files.h"
#include "support/ScriptedDialogs.h"

namespace nvx::test {

struct UpdaterRig {
    UpdaterRig() {
        profile = std::make_unique<platform::ProfileFiles>(
            [this](const std::string& name) { return dir.file("config/" + name); });
        paths.setDriveRoot('C', dir.file("drive_c"));
    }
    link::LineServices services() { return {loop, serial, kermit, *profile, paths}; }
    std::string programFolder() const { return dir.file("drive_c/Program Files/Norvane/NVX"); }

    TempDir dir;
    platform::VirtualEventLoop loop;
    ScriptedDialogs dialogs;
    platform::MemoryPortBackend ports;
    platform::SerialLibrary serial{ports, loop};
    RecordingKermit kermit;
    std::unique_ptr<platform::ProfileFiles> profile;
    platform::PathMap paths;
};

}  // namespace nvx::test
