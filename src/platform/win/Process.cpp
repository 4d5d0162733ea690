// Programs and documents on Windows: CreateProcessW and the shell.
#include "platform/Process.h"

#include <windows.h>
// The shell's header needs the definitions above.
#include <shellapi.h>

#include <filesystem>
#include <vector>

#include "platform/HostPath.h"
#include "platform/win/Wide.h"

namespace nvx::platform {

using win::widen;

namespace {

BOOL CALLBACK disableWindow(HWND window, LPARAM list) {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    }
    return TRUE;
}

// Waits until `process` ends while this thread's windows keep answering the
// system (painting, moving, the system's "is it hung?" probes), as under a
// modal dialog: they take no input meanwhile, so nothing of the program
// runs again before the wait is over. A thread without windows just waits.
void waitAnswering(HANDLE process) {
    std::vector<HWND> disabled;
    EnumThreadWindows(GetCurrentThreadId(), disableWindow, reinterpret_cast<LPARAM>(&disabled));
    bool quit = false;
    WPARAM quitCode = 0;
    while (!quit && MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT) ==
                        WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (quit) WaitForSingleObject(process, INFINITE);
    for (HWND w : disabled) EnableWindow(w, TRUE);
    // A request to end that came meanwhile is the program's own loop's.
    if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace

ProcessResult SystemProcessServices::runAndWait(const std::string& hostPath) {
    ProcessResult r;
    const std::wstring path = widen(hostPath);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        r.error = hostPath + " was not found.";
        return r;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        r.error = hostPath + " is not a program that can be started here.";
        return r;
    }
    // The program's own name is its first argument, quoted: the folder
    // "C:\Program Files\..." holds spaces.
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Its own folder is its working folder, as when started from Explorer.
    const std::wstring folder = fsPath(hostPath).parent_path().wstring();
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        const DWORD e = GetLastError();
        r.error = e == ERROR_BAD_EXE_FORMAT
                      ? hostPath + " is not a program that can be started here."
                      : hostPath + ": " + win::errorText(e);
        return r;
    }
    r.started = true;
    CloseHandle(pi.hThread);
    waitAnswering(pi.hProcess);
    DWORD code = 0;
    r.exitCode = GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
    CloseHandle(pi.hProcess);
    return r;
}

namespace {

// ShellExecuteW answers with a number above 32 for success and the
// shell's own error numbers otherwise, the numbering ShellCode keeps.
int shellCodeOf(HINSTANCE result) {
    const auto code = reinterpret_cast<intptr_t>(result);
    if (code > 32) return ShellCode::Success;
    switch (code) {
        case 0:
        case SE_ERR_OOM:
            return ShellCode::OutOfMemory;
        case SE_ERR_FNF:
            return ShellCode::FileNotFound;
        case SE_ERR_PNF:
            return ShellCode::PathNotFound;
        case SE_ERR_ACCESSDENIED:
            return ShellCode::AccessDenied;
        default:
            return ShellCode::NoAssociation;
    }
}

}  // namespace

int SystemProcessServices::openDocument(const std::string& hostPath) {
    std::error_code ec;
    const std::filesystem::path p = fsPath(hostPath);
    if (!std::filesystem::exists(p.parent_path(), ec)) return ShellCode::PathNotFound;
    if (!std::filesystem::exists(p, ec)) return ShellCode::FileNotFound;
    return shellCodeOf(ShellExecuteW(nullptr, L"open", p.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

int SystemProcessServices::openAddress(const std::string& url) {
    return shellCodeOf(
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

}  // namespace nvx::platform
