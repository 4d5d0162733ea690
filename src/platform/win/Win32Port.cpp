// Serial ports on the Win32 API: COMn opened as \\.\COMn, exclusively,
// with overlapped I/O. A reader thread waits for bytes (a read returns
// when any byte has come, or after a tenth of a second) and moves them
// into the port's receive buffer; writes wait for their completion up to
// the write time-out.
//
// Unlike termios, Windows has the speeds 128000 and 256000 and one and a
// half stop bits as they are, and mark and space parity without tricks.
// Another program holding the port shows as "access denied" at the open;
// our own programs also announce each port they hold with a named mutex,
// so that two of them see each other even where the system lets a port be
// opened twice.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "platform/NetPort.h"
#include "platform/SystemPorts.h"
#include "platform/win/Wide.h"

namespace nvx::platform {

namespace {

// "COM5" and "com5" become "\\.\COM5" (needed from COM10 on, harmless
// below); any other name is used as it is.
std::string systemName(const std::string& device) {
    if (device.size() > 3 && (device[0] == 'C' || device[0] == 'c') &&
        (device[1] == 'O' || device[1] == 'o') && (device[2] == 'M' || device[2] == 'm') &&
        std::all_of(device.begin() + 3, device.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "\\\\.\\COM" + device.substr(3);
    return device;
}

// A name for the port's mutex: the device without its prefix, upper case.
std::wstring holderName(const std::string& device) {
    std::string name = systemName(device);
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : name)
        if (c == '\\' || c == '/' || c == ':') c = '_';
    return L"Local\\nvx-serial-" + win::widen(name);
}

class Win32Device final : public PortDevice {
public:
    Win32Device(HANDLE h, HANDLE holder, RxBuffer& rx, int bytesPerSecond)
        : m_handle(h), m_holder(holder), m_rx(rx), m_bytesPerSecond(bytesPerSecond) {
        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_reader = std::thread([this] { readLoop(); });
    }
    ~Win32Device() override { close(); }

    int lineBytesPerSecond() const override { return m_bytesPerSecond; }

    int64_t outputQueued() const override {
        DWORD errors = 0;
        COMSTAT st{};
        if (m_handle == INVALID_HANDLE_VALUE || !ClearCommError(m_handle, &errors, &st)) return -1;
        return st.cbOutQue;
    }

    PortResult write(const std::string& bytes, int timeoutMs) override {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_handle == INVALID_HANDLE_VALUE)
            return PortResult::failure(PortError::NotOpen, "The port is closed.");
        if (!m_rx.lost().empty()) return PortResult::failure(PortError::Failed, m_rx.lost());
        auto failed = [](DWORD e) {
            return PortResult::failure(PortError::Failed, "Writing failed: " + win::errorText(e),
                                       static_cast<int>(e));
        };
        auto timedOut = [] {
            return PortResult::failure(
                PortError::TimedOut, "The line did not take the bytes within the write time-out.");
        };
        size_t done = 0;
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 1));
        while (done < bytes.size()) {
            OVERLAPPED ov{};
            ResetEvent(m_writeDone);
            ov.hEvent = m_writeDone;
            DWORD n = 0;
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 65536));
            if (!WriteFile(m_handle, bytes.data() + done, piece, &n, &ov)) {
                if (GetLastError() != ERROR_IO_PENDING) return failed(GetLastError());
                const ULONGLONG now = GetTickCount64();
                const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
                if (WaitForSingleObject(m_writeDone, left) != WAIT_OBJECT_0) {
                    CancelIoEx(m_handle, &ov);
                    GetOverlappedResult(m_handle, &ov, &n, TRUE);
                    return timedOut();
                }
                if (!GetOverlappedResult(m_handle, &ov, &n, FALSE)) return failed(GetLastError());
            }
            done += n;
            if (n == 0 && GetTickCount64() >= end) return timedOut();
        }
        return PortResult::success();
    }

    PortResult setFlow(int flowCode) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (m_handle == INVALID_HANDLE_VALUE)
            return PortResult::failure(PortError::NotOpen, "The port is closed.");
        if (!GetCommState(m_handle, &dcb)) return flowFailed();
        applyFlow(dcb, flowCode);
        if (!SetCommState(m_handle, &dcb)) return flowFailed();
        return PortResult::success();
    }

    PortResult flush() override {
        if (m_handle == INVALID_HANDLE_VALUE)
            return PortResult::failure(PortError::NotOpen, "The port is closed.");
        if (!PurgeComm(m_handle, PURGE_RXCLEAR)) {
            const DWORD e = GetLastError();
            return PortResult::failure(PortError::Failed, "Flushing failed: " + win::errorText(e),
                                       static_cast<int>(e));
        }
        return PortResult::success();
    }

    void close() override {
        if (m_closing.exchange(true)) return;
        m_rx.close();
        SetEvent(m_stop);
        if (m_reader.joinable()) m_reader.join();
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_handle != INVALID_HANDLE_VALUE) {
            // Dropping DTR tells a modem to hang up, as closing does on POSIX.
            EscapeCommFunction(m_handle, CLRDTR);
            PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
            CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
        if (m_holder) CloseHandle(m_holder);
        m_holder = nullptr;
        CloseHandle(m_stop);
        CloseHandle(m_writeDone);
    }

    static void applyFlow(DCB& dcb, int flowCode) {
        dcb.fOutxCtsFlow = flowCode == 0;
        dcb.fRtsControl = flowCode == 0 ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = flowCode == 1;
        dcb.fInX = flowCode == 1;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
    }

private:
    static PortResult flowFailed() {
        const DWORD e = GetLastError();
        return PortResult::failure(PortError::BadSettings,
                                   "The port refused the flow control: " + win::errorText(e),
                                   static_cast<int>(e));
    }

    // Fills the receive buffer until the port is closed or its device goes:
    // takes what the port holds, and looks again after a few milliseconds
    // when it holds nothing.
    void readLoop() {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        char buf[4096];
        while (!m_closing) {
            DWORD n = 0;
            if (!win::readQueued(m_handle, done, buf, sizeof buf, &n)) {
                if (!lineErrorOnly()) break;
                continue;
            }
            if (n > 0) {
                if (!m_rx.push(buf, n)) break;
                continue;
            }
            if (WaitForSingleObject(m_stop, 5) == WAIT_OBJECT_0) break;
        }
        CloseHandle(done);
    }

    // A read failed: a framing, parity or overrun error is cleared and the
    // reading goes on; anything else means the device has gone.
    bool lineErrorOnly() {
        const DWORD readError = GetLastError();
        DWORD errors = 0;
        COMSTAT st{};
        if (!m_closing && ClearCommError(m_handle, &errors, &st) && errors != 0) return true;
        if (!m_closing) m_rx.markLost("the device has gone: " + win::errorText(readError));
        return false;
    }

    HANDLE m_handle;
    HANDLE m_holder;
    RxBuffer& m_rx;
    int m_bytesPerSecond;
    HANDLE m_stop = nullptr;
    HANDLE m_writeDone = nullptr;
    std::atomic<bool> m_closing{false};
    std::mutex m_writeMutex;
    std::thread m_reader;
};

BYTE parityOf(int code) {
    switch (code) {
        case 2:
            return ODDPARITY;
        case 3:
            return EVENPARITY;
        case 4:
            return MARKPARITY;
        case 5:
            return SPACEPARITY;
        default:
            return NOPARITY;
    }
}

BYTE stopBitsOf(int code) {
    switch (code) {
        case 2:
            return TWOSTOPBITS;
        case 3:
            return ONE5STOPBITS;
        default:
            return ONESTOPBIT;
    }
}

class Win32PortBackend final : public PortBackend {
public:
    explicit Win32PortBackend(PortDeviceFor deviceFor) : m_deviceFor(std::move(deviceFor)) {}

    PortResult open(int port, const LineSettings& line, RxBuffer& rx,
                    std::unique_ptr<PortDevice>& out) override {
        const std::string device = m_deviceFor(port);
        const std::string com = "COM" + std::to_string(port);
        if (device.empty()) {
            return PortResult::failure(PortError::OutOfRange, "No device is set for " + com + ".");
        }
        auto busy = [&] {
            return PortResult::failure(
                PortError::Busy,
                device + " is in use by another program. Close it there and try again.");
        };
        HANDLE holder = CreateMutexW(nullptr, FALSE, holderName(device).c_str());
        if (holder && GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(holder);
            return busy();
        }
        HANDLE h = CreateFileW(win::widen(systemName(device)).c_str(), GENERIC_READ | GENERIC_WRITE,
                               0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (holder) CloseHandle(holder);
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_BAD_UNIT ||
                e == ERROR_DEV_NOT_EXIST) {
                return PortResult::failure(
                    PortError::NoSuchDevice,
                    device +
                        " does not exist: no such port. Check the cable or adapter "
                        "(Device Manager lists the COM ports), or point " +
                        com + " at another port.");
            }
            if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_BUSY)
                return busy();
            return PortResult::failure(PortError::Failed, device + ": " + win::errorText(e));
        }
        if (GetFileType(h) != FILE_TYPE_CHAR) {
            CloseHandle(h);
            if (holder) CloseHandle(holder);
            return PortResult::failure(PortError::NoSuchDevice, device + " is not a serial port.");
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        bool ok = GetCommState(h, &dcb);
        if (ok) {
            dcb.BaudRate = static_cast<DWORD>(line.speed);
            dcb.ByteSize = static_cast<BYTE>(std::clamp(line.dataBits, 5, 8));
            dcb.Parity = parityOf(line.parity);
            dcb.fParity = dcb.Parity != NOPARITY;
            dcb.StopBits = stopBitsOf(line.stopBits);
            dcb.fBinary = TRUE;
            dcb.fDtrControl = DTR_CONTROL_ENABLE;
            dcb.fNull = FALSE;
            dcb.fErrorChar = FALSE;
            dcb.fAbortOnError = FALSE;
            Win32Device::applyFlow(dcb, 2);
            ok = SetCommState(h, &dcb);
        }
        if (!ok) {
            const DWORD e = GetLastError();
            CloseHandle(h);
            if (holder) CloseHandle(holder);
            return PortResult::failure(PortError::BadSettings,
                                       device + " refused the line settings: " + win::errorText(e));
        }
        // A read returns at once with what has come (the reader asks only
        // for that); writes are bounded by our own wait.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        SetCommTimeouts(h, &t);
        SetupComm(h, 16384, 16384);
        EscapeCommFunction(h, SETDTR);
        PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        DWORD errors = 0;
        ClearCommError(h, &errors, nullptr);
        // Writers pace themselves to the line: start bit, data bits, parity
        // and stop bits of each character.
        const int bits =
            1 + line.dataBits + (line.parity != 1 ? 1 : 0) + (line.stopBits == 1 ? 1 : 2);
        out = std::make_unique<Win32Device>(h, holder, rx, line.speed / std::max(bits, 1));
        return PortResult::success();
    }

    std::string describe(int port) const override { return m_deviceFor(port); }

private:
    PortDeviceFor m_deviceFor;
};

}  // namespace

std::unique_ptr<PortBackend> makeSystemPortBackend(PortDeviceFor deviceFor) {
    return withNetworkPorts(std::make_unique<Win32PortBackend>(deviceFor), deviceFor);
}

}  // namespace nvx::platform
