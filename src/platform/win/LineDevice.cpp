// Raw line devices on Windows: COM ports, opened exclusively with
// overlapped I/O. A read left unfinished by its time-out stays pending for
// the next call, so no byte is lost between calls.
#include "platform/LineDevice.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/NetPort.h"
#include "platform/win/Wide.h"

namespace nvx::platform {

namespace {

// Ports from COM10 up open only with the device prefix, and the lower ones accept it too. "com12"
// becomes "\\.\COM12"; anything else, such as "COM" or "COM1x", passes unchanged.
std::string systemName(const std::string& device) {
    if (device.size() > 3 && std::toupper(static_cast<unsigned char>(device[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(device[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(device[2])) == 'M' &&
        std::all_of(device.begin() + 3, device.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "\\\\.\\COM" + device.substr(3);
    return device;
}

// Owns an open port and one event each for reading and writing, so that a read left pending does
// not disturb a write. Once m_lost is set, read() and write() return at once with nothing.
class ComLine final : public LineDevice {
public:
    ComLine(HANDLE h, bool stays) : m_handle(h), m_stays(stays) {
        m_readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~ComLine() override {
        // Output still on its way gets a moment, then is dropped.
        for (int i = 0; i < 20 && outputQueued() > 0; ++i) Sleep(25);
        // Stops pending transfers and empties both queues, so that closing the port does not wait
        // for output the far end refuses to take.
        PurgeComm(m_handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        CloseHandle(m_handle);
        CloseHandle(m_readDone);
        CloseHandle(m_writeDone);
    }

    // Looks for bytes, and sleeps up to 5 ms between looks until some arrive or the time is up. An
    // empty result means either a time-out or a failure, which lost() helps to tell apart. A
    // time-out of 0 or less still gets one look.
    std::string read(int timeoutMs) override {
        if (m_lost) return {};
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
        for (;;) {
            DWORD n = 0;
            if (!win::readQueued(m_handle, m_readDone, m_buffer, sizeof m_buffer, &n)) {
                failed();
                return {};
            }
            if (n > 0) return std::string(m_buffer, n);
            const ULONGLONG now = GetTickCount64();
            if (now >= end) return {};
            // Cut to the time left: with 12 ms to go, the sleeps asked for are 5, 5 and 2 ms if
            // each takes exactly its time.
            Sleep(static_cast<DWORD>(std::min<ULONGLONG>(end - now, 5)));
        }
    }

    // Sends at most 65536 bytes per call and returns how many went out, so the caller has to offer
    // the rest again. A time-out can give a count between 0 and the piece's size.
    size_t write(const char* data, size_t n, int timeoutMs) override {
        if (m_lost || n == 0) return 0;
        OVERLAPPED ov{};
        ResetEvent(m_writeDone);
        ov.hEvent = m_writeDone;
        DWORD done = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 65536));
        // Finished at once, so there is nothing to wait for.
        if (WriteFile(m_handle, data, piece, &done, &ov)) return done;
        if (GetLastError() != ERROR_IO_PENDING) {
            failed();
            return 0;
        }
        if (WaitForSingleObject(m_writeDone, static_cast<DWORD>(std::max(timeoutMs, 0))) !=
            WAIT_OBJECT_0)
            CancelIoEx(m_handle, &ov);
        // Waits even after a cancel: the system may use "ov" and the caller's data until the write
        // has ended, and both could be gone after the return. It also yields the count of bytes
        // sent before the cancel. An aborted write is the time-out's own doing and not a sign of a
        // lost device.
        if (!GetOverlappedResult(m_handle, &ov, &done, TRUE) &&
            GetLastError() != ERROR_OPERATION_ABORTED)
            failed();
        return done;
    }

    bool lost() const override { return m_lost; }

    // Returns -1 when the port does not answer, which also ends the destructor's waiting loop.
    int64_t outputQueued() const override {
        DWORD errors = 0;
        COMSTAT st{};
        if (!ClearCommError(m_handle, &errors, &st)) return -1;
        return st.cbOutQue;
    }

    // Drops only output; bytes already received stay readable.
    void discardOutput() override { PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR); }

    // The far end's DTR, wired to our DSR by a null-modem cable.
    bool watchFarEnd() override {
        // Notes the present state as the starting point. If DSR is already off, no drop is
        // reported until it has come on and gone off again.
        DWORD status = 0;
        if (!GetCommModemStatus(m_handle, &status)) return false;
        m_dsr = (status & MS_DSR_ON) != 0;
        m_watching = true;
        return true;
    }

    // Reports the change from on to off, once per drop: for DSR seen as on, off, off the answers
    // are false, true, false. Until watchFarEnd() has succeeded the answer is false.
    bool farEndDropped() override {
        DWORD status = 0;
        if (!m_watching || !GetCommModemStatus(m_handle, &status)) return false;
        const bool dsr = (status & MS_DSR_ON) != 0;
        const bool dropped = m_dsr && !dsr;
        m_dsr = dsr;
        return dropped;
    }

private:
    // A framing, parity or overrun error is cleared and reading goes on;
    // anything else means the device has gone (unless the line outlives
    // hang-ups).
    void failed() {
        // The call both fetches and clears the error flags. Flags that are set explain the failure
        // as a line error, so the device is still there.
        DWORD errors = 0;
        COMSTAT st{};
        if (ClearCommError(m_handle, &errors, &st) && errors != 0) return;
        // The pause keeps a caller that tries again at once from spinning while the line is down.
        if (m_stays)
            Sleep(50);
        else
            m_lost = true;
    }

    HANDLE m_handle;
    bool m_stays;
    HANDLE m_readDone = nullptr;
    HANDLE m_writeDone = nullptr;
    char m_buffer[16384];
    bool m_lost = false;
    bool m_watching = false;
    bool m_dsr = false;
};

}  // namespace

// Net addresses go to openNetLine(); other names are opened as a port and set up before a ComLine
// takes over the handle. Until then, each failure has to close it here. The error pointer may be
// null.
std::unique_ptr<LineDevice> LineDevice::open(const std::string& path, int speed, std::string* error,
                                             bool outlivesHangUps) {
    if (isNetAddress(path)) {
        const auto address = parseNetAddress(path);
        if (!address) {
            if (error) *error = address.error();
            return nullptr;
        }
        return openNetLine(*address, speed, error);
    }
    // The share mode 0 makes the port exclusive: a second open fails with "access denied", which
    // is reported below as being in use.
    HANDLE h = CreateFileW(win::widen(systemName(path)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (error)
            *error = "cannot open " + path + ": " +
                     (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                          ? std::string("no such port")
                      : e == ERROR_ACCESS_DENIED ? std::string("it is in use by another program")
                                                 : win::errorText(e));
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Starts from the driver's present settings, so that fields not set below keep valid values.
    bool ok = GetCommState(h, &dcb);
    if (ok) {
        // A speed of 0 or less keeps the rate that the port already has.
        if (speed > 0) dcb.BaudRate = static_cast<DWORD>(speed);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.fParity = FALSE;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        // Flow control is off in both directions, so the control bytes XON and XOFF pass through
        // as data and a missing CTS or DSR does not hold up output.
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        // Zero bytes are kept; the driver would otherwise drop them.
        dcb.fNull = FALSE;
        // With this on, a single line error would stop all transfers until it was cleared.
        dcb.fAbortOnError = FALSE;
        // Raising DTR and RTS tells the far end that someone is here.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        ok = SetCommState(h, &dcb);
    }
    if (!ok) {
        CloseHandle(h);
        if (error) *error = path + " refuses the speed " + std::to_string(speed);
        return nullptr;
    }
    // A read returns at once with what has come (read() asks only for that
    // and waits between looks).
    COMMTIMEOUTS t{};
    // This value with the other read times at zero is what makes reads return at once. The write
    // times stay zero too, which means no limit from the driver, so the wait in write() sets it.
    t.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(h, &t);
    return std::make_unique<ComLine>(h, outlivesHangUps);
}

// Fails on each call, with the reason in "error" if one is wanted.
std::unique_ptr<LineDevice> LineDevice::openPseudoTerminal(std::string*, std::string* error) {
    if (error) *error = "Windows has no pseudo-terminals";
    return nullptr;
}

}  // namespace nvx::platform
