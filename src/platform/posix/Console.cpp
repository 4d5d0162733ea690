/*
 * Answers questions about the terminal, host, user and clock through POSIX calls, and routes
 * SIGINT and SIGTERM to one handler. That handler runs in signal context, so it may call only
 * async-signal-safe functions.
 */
#include "platform/Console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace nvx::platform {

namespace {
void (*g_handler)() = nullptr;
void onSignal(int) {
    if (g_handler) g_handler();
}
}  // namespace

void prepareCommandLine(int&, char**&) {}

bool standardInputIsTerminal() { return isatty(STDIN_FILENO); }
bool standardErrorIsTerminal() { return isatty(STDERR_FILENO); }

void onInterrupt(void (*handler)()) {
    g_handler = handler;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a closed pipe now fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

std::string hostName() {
    char buf[256] = {};
    // The last byte stays zero, so a name that was cut short is still terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

std::string userName() {
    for (const char* v : {"USER", "LOGNAME"})
        if (const char* u = std::getenv(v); u && *u) return u;
    return std::to_string(getuid());
}

std::string utcTimestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace nvx::platform
