// Whether a terminal reports the bytes still waiting to leave it
// (TIOCOUTQ). A pseudo-terminal passes bytes on at once and keeps no output
// queue of its own: whatever waits, waits in the far end's input, so its
// figure is not trusted.
#pragma once

namespace nvx::platform::posix {

bool outputQueueKnown(int fd);

}  // namespace nvx::platform::posix
