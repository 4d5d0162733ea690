// Text at the Windows API: the program keeps UTF-8 inside and speaks
// UTF-16 to the system.
#pragma once

#include <windows.h>

#include <string>

namespace nvx::platform::win {

inline std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

inline std::string narrow(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The system's words for an error code, without the trailing line break.
inline std::string errorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!w.empty() &&
           (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    if (w.empty()) return "error " + std::to_string(code);
    return narrow(w);
}

inline std::string lastErrorText() { return errorText(GetLastError()); }

// An environment variable as UTF-8, or empty.
inline std::string environment(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(got);
    return narrow(v);
}

// Reads what a serial port's input queue holds, without waiting for more:
// true with `*n` bytes (none when the queue is empty), false when the port
// failed. The read asks for exactly the bytes that are there, so it ends at
// once whatever the port's time-outs (Wine waits for a whole buffer where
// Windows returns early).
inline bool readQueued(HANDLE port, HANDLE event, char* buffer, DWORD size, DWORD* n) {
    *n = 0;
    DWORD errors = 0;
    COMSTAT st{};
    if (!ClearCommError(port, &errors, &st)) return false;
    const DWORD want = st.cbInQue < size ? st.cbInQue : size;
    if (want == 0) return true;
    OVERLAPPED ov{};
    ResetEvent(event);
    ov.hEvent = event;
    if (ReadFile(port, buffer, want, n, &ov)) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(port, &ov, n, TRUE) != 0;
}

}  // namespace nvx::platform::win
