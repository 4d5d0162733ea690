#include "platform/Console.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <ctime>

#include "platform/win/Wide.h"

namespace nvx::platform {

namespace {
void (*g_handler)() = nullptr;
BOOL WINAPI onControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (g_handler) g_handler();
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

bool standardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void onInterrupt(void (*handler)()) {
    g_handler = handler;
    SetConsoleCtrlHandler(onControl, TRUE);
}

std::string hostName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buf, &n)) return "";
    return win::narrow(std::wstring(buf, n));
}

std::string userName() {
    const std::string name = win::environment(L"USERNAME");
    return name.empty() ? std::string("unknown") : name;
}

std::string utcTimestamp() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_s(&tm, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace nvx::platform
