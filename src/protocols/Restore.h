// Writing saved protocols back into the cycler after its flash was written.
//
// RestoreFolders sends a "FOLDER" command per folder of the last save;
// RestorePrograms sends, for every saved program, "PROGRAM "name"", the
// definition line from its saved file and "BURN "name","folder"". Both
// work from the protocol lists of the last save in this run (the disk is
// never searched for folders or programs) and never wait for a reply: the
// cycler's answers stay in the port's buffer. Each operation counts its
// failed writes over its whole run and gives up at the sixth, however they
// are spread over the commands.
//
// Form18 records what was sent. It is filled but never brought on screen;
// twenty seconds after a restore its timer returns to the start screen and
// closes it.
#pragma once

#include <cstdint>
#include <string>

#include "link/Connection.h"
#include "link/Line.h"
#include "link/StepProgress.h"
#include "platform/Controls.h"
#include "platform/EventLoop.h"
#include "protocols/Backup.h"

namespace nvx::protocols {

struct Form18Model {
    explicit Form18Model(platform::EventLoop& loop) : Timer1(loop, "Form18.Timer1", 20000) {}
    platform::ScreenState screen{"Helion/Quorva Protocols"};
    platform::ListControl List1;  // "Folders:" - one entry per folder command sent
    platform::ListControl List2;  // "Program Contents:" - one entry per restored program
    platform::Timer Timer1;
};

class Restore {
public:
    Restore(const link::Line& line, link::StepProgress& progress, link::Connection& connection,
            Backup& backup);

    // Each returns true when everything went out (a folder or program whose
    // name is kept out of paths is skipped, not a failure).
    bool Command2_Click();  // "ReloadPgms"
    bool RestoreFolders();
    bool RestorePrograms();

    // How long Command2_Click takes for `folders` folders holding `programs`
    // programs in all, every write going out at the first attempt.
    static int64_t restoreMs(int folders, int programs);

    Form18Model Form18;

private:
    void form18Timer1_Tick();
    bool somethingSaved() const;
    void loadForm18();
    // Sends `command` + CR LF until it goes out; false when this write made
    // the operation's failure count pass five (after `failureText`).
    bool send(const std::string& command, int& failures, const char* failureText);

    link::Line m_line;
    link::StepProgress& m_progress;
    link::Connection& m_connection;
    Backup& m_backup;
};

}  // namespace nvx::protocols
