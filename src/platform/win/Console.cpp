/*
 * Prepares the console side of a program: UTF-8 arguments, standard streams, interrupts, and facts
 * such as the host name and the time. prepareCommandLine() swaps argc and argv for storage of its
 * own, so it has to run before they are read. onInterrupt() keeps one handler in g_handler, and
 * onControl() calls it on a thread the system makes, so the handler runs beside the main thread.
 */
#include "platform/Console.h"

#include <io.h>
#include <windows.h>
// The shell's header needs the definitions above.
#include <shellapi.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/win/Wide.h"

namespace nvx::platform {

namespace {
void (*g_handler)() = nullptr;
BOOL WINAPI onControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (g_handler) g_handler();
            // TRUE marks the event as handled; with FALSE the system's default handler would end
            // the process at once.
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: the system waits about
            // 5 s for it (a little more at shutdown). The program's own
            // thread stops, records and leaves main() meanwhile, which ends
            // the process sooner.
            if (g_handler) g_handler();
            Sleep(4500);
            return TRUE;
        default:
            return FALSE;
    }
}
}  // namespace

void prepareCommandLine(int& argc, char**& argv) {
    int n = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        static std::vector<std::string> arguments;
        static std::vector<char*> pointers;
        arguments.clear();
        for (int i = 0; i < n; ++i) arguments.push_back(win::narrow(wide[i]));
        LocalFree(wide);
        pointers.clear();
        // Pointers are taken only when the strings are all in place: a growing vector moves its
        // strings and would leave earlier pointers dangling.
        for (std::string& a : arguments) pointers.push_back(a.data());
        // argv[argc] has to be null, as C programs expect.
        pointers.push_back(nullptr);
        argc = n;
        argv = pointers.data();
    }
    // Without a console of its own, the program joins the one of the process that started it.
    if (!GetConsoleWindow() && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Only the streams that lead nowhere: a redirected one stays.
        const auto unset = [](DWORD which) {
            const HANDLE h = GetStdHandle(which);
            return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
        };
        if (unset(STD_OUTPUT_HANDLE)) (void)std::freopen("CONOUT$", "w", stdout);
        if (unset(STD_ERROR_HANDLE)) (void)std::freopen("CONOUT$", "w", stderr);
        if (unset(STD_INPUT_HANDLE)) (void)std::freopen("CONIN$", "r", stdin);
    }
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

bool standardInputIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void onInterrupt(void (*handler)()) {
    // Stored before the registration, so that the first event already finds it.
    g_handler = handler;
    SetConsoleCtrlHandler(onControl, TRUE);
}

std::string hostName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Counts the terminator on the way in; on success it comes back as the length without it.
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
