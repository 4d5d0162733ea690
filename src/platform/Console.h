// What a command-line program asks of the system: whether it talks to a
// person, interruptions (Ctrl+C, a request to end), and who and where it
// runs, for records.
#pragma once

#include <string>

namespace nvx::platform {

// The program's arguments as UTF-8, and its text reaching the console it
// was started from as UTF-8. Windows: the arguments are read again from the
// system's UTF-16 command line (a plain argv is in the ANSI code page); a
// window program (which has no console of its own) takes its parent's
// console, when there is one, for the standard streams that are not
// redirected; the console reads and writes UTF-8. POSIX: nothing to do.
// Called first thing in main().
void prepareCommandLine(int& argc, char**& argv);

bool standardInputIsTerminal();
bool standardErrorIsTerminal();

// Calls `handler` when the user presses Ctrl+C or the system asks the
// program to end. It runs on a signal (POSIX) or a thread of its own
// (Windows): it may only set atomic flags. A broken pipe no longer ends
// the program. On Windows a closed console window, a logoff or a shutdown
// ends the program when the handler returns: the handler's thread then
// holds the end off for the few seconds the system grants, so that the
// program can stop what it is doing and write its records (it ends sooner
// when main() returns).
void onInterrupt(void (*handler)());

std::string hostName();
std::string userName();
// The time now in UTC, "2026-05-01T12:00:00Z".
std::string utcTimestamp();

}  // namespace nvx::platform
