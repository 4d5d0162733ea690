// What a command-line program asks of the system: whether it talks to a
// person, interruptions (Ctrl+C, a request to end), and who and where it
// runs, for records.
#pragma once

#include <string>

namespace nvx::platform {

bool standardInputIsTerminal();
bool standardErrorIsTerminal();

// Calls `handler` when the user presses Ctrl+C or the system asks the
// program to end. It runs on a signal (POSIX) or a thread of its own
// (Windows): it may only set atomic flags. A broken pipe no longer ends
// the program.
void onInterrupt(void (*handler)());

std::string hostName();
std::string userName();
// The time now in UTC, "2026-05-01T12:00:00Z".
std::string utcTimestamp();

}  // namespace nvx::platform
