/*
 * Opens a local serial device as a port and moves its bytes. Opening takes the descriptor through
 * exclusive locks, line settings and a flush before a TermiosDevice owns it, so the reader thread
 * starts only on a configured line. That thread pushes incoming bytes into the caller's RxBuffer,
 * while writes run on the calling thread against a deadline. Closing stops and joins the reader
 * first and only then gives up the descriptor, which the two sides share.
 */
#include "platform/TermiosPort.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace nvx::platform {

// In TermiosCustomSpeed.cpp: termios2 cannot share a unit with <termios.h>.
bool setCustomSpeed(int fd, int bps);

namespace {

struct SpeedEntry {
    int bps;
    speed_t code;
};

// Must stay in ascending order: configure() takes the last rate not above the wanted one as its
// fallback.
const SpeedEntry kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
};

PortResult systemFailure(const std::string& what, int e) {
    return PortResult::failure(PortError::Failed, what + ": " + std::strerror(e) + ".", e);
}

// Empty when the path cannot be examined or its group id has no entry; the permission message then
// suggests dialout instead.
std::string groupOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    if (group* g = getgrgid(st.st_gid)) return g->gr_name;
    return {};
}

class TermiosDevice : public PortDevice {
public:
    // Takes ownership of fd, but only refers to rx, which must outlive the device. The pipe is
    // made before the thread starts because readLoop() looks at m_wake; if it cannot be made, both
    // ends stay -1 and the loop polls with a timeout instead.
    TermiosDevice(int fd, RxBuffer& rx, int bytesPerSecond, bool queueKnown)
        : m_fd(fd), m_rx(rx), m_bytesPerSecond(bytesPerSecond), m_queueKnown(queueKnown) {
        if (pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
        m_reader = std::thread([this] { readLoop(); });
    }
    ~TermiosDevice() override { close(); }
    int lineBytesPerSecond() const override { return m_bytesPerSecond; }
    // Returns -1 when the figure is unknown: for a pseudo-terminal, a closed port or a failed
    // query. Zero means that the queue is empty.
    int64_t outputQueued() const override {
        int q = 0;
        if (!m_queueKnown || m_fd < 0 || ioctl(m_fd, TIOCOUTQ, &q) != 0) return -1;
        return q;
    }

    // Success means the driver has accepted every byte, not that they have left the line. Empty
    // input succeeds at once. The mutex keeps two writers from mixing their bytes and makes
    // close() wait for a write in progress.
    PortResult write(const std::string& bytes, int timeoutMs) override {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_fd < 0) return PortResult::failure(PortError::NotOpen, "The port is closed.");
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            // These errors only mean that the non-blocking descriptor has no room now or that a
            // signal came in, so the loop waits and tries again.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return systemFailure("The port could not be written", errno);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            // The deadline is checked only when a write made no progress, so a port that keeps
            // taking bytes is not cut off. A timeout of zero or less counts as 1 ms.
            if (left <= 0)
                return PortResult::failure(PortError::TimedOut,
                                           "The port took " + std::to_string(done) + " of " +
                                               std::to_string(bytes.size()) + " bytes within " +
                                               std::to_string(std::max(timeoutMs, 1)) + " ms.");
            pollfd p{m_fd, POLLOUT, 0};
            // Waits for room in slices of at most 100 ms, then tries the write again even if poll
            // reported nothing.
            poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
        return PortResult::success();
    }

    // Code 0 selects RTS/CTS and 1 selects XON/XOFF; other codes leave flow control off. Both
    // kinds are cleared first, so that changing from one to the other does not leave the two
    // active together.
    PortResult setFlow(int flowCode) override {
        termios t{};
        if (m_fd < 0) return PortResult::failure(PortError::NotOpen, "The port is closed.");
        if (tcgetattr(m_fd, &t) != 0)
            return systemFailure("The flow control could not be read", errno);
        t.c_cflag &= ~CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (flowCode == 0) t.c_cflag |= CRTSCTS;
        if (flowCode == 1) t.c_iflag |= IXON | IXOFF;
        if (tcsetattr(m_fd, TCSANOW, &t) != 0)
            return systemFailure("The flow control was refused", errno);
        return PortResult::success();
    }

    // Drops only input the driver still holds. Bytes already pushed into the receive buffer stay
    // there, and pending output is still sent.
    PortResult flush() override {
        if (m_fd < 0) return PortResult::failure(PortError::NotOpen, "The port is closed.");
        if (tcflush(m_fd, TCIFLUSH) != 0)
            return systemFailure("The port could not be flushed", errno);
        return PortResult::success();
    }

    // The first call does the work and later ones return at once, so the destructor may follow an
    // explicit close. It must not run on the reader thread, which would then join itself.
    void close() override {
        if (m_stopping.exchange(true)) return;
        m_rx.close();
        if (m_wake[1] >= 0) {
            char c = 0;
            (void)!::write(m_wake[1], &c, 1);
        }
        // The reader must have ended before the descriptor is closed; otherwise it could poll a
        // number that the system has already given to another file.
        if (m_reader.joinable()) m_reader.join();
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (m_fd >= 0) {
            // Undoes what open() took: the advisory lock and the terminal's exclusive mode.
            flock(m_fd, LOCK_UN);
            ioctl(m_fd, TIOCNXCL);
            ::close(m_fd);
            m_fd = -1;
        }
        for (int& w : m_wake)
            if (w >= 0) {
                ::close(w);
                w = -1;
            }
    }

private:
    // Fills the receive buffer until the port is closed or its device goes.
    // A device that has gone (a USB adapter pulled, the far end of a
    // pseudo-terminal closed) shows as a hang-up, an error, an I/O error or
    // an end of file on every later poll: the thread reports it once and
    // ends instead of polling it over and over.
    void readLoop() {
        char buf[4096];
        while (!m_stopping) {
            // Zeroed revents matter here: without the wake pipe only the first entry is polled,
            // and the second must still read as no event.
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // Without the wake pipe, look at the stop flag now and then.
            int r = poll(p, m_wake[0] >= 0 ? 2 : 1, m_wake[0] >= 0 ? -1 : 200);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0)
                return m_rx.markLost(std::string("the port cannot be watched: ") +
                                     std::strerror(errno));
            if (p[1].revents) return;
            // Input is handled before a hang-up, because both can be reported together and the
            // last bytes would otherwise be lost.
            if (p[0].revents & POLLIN) {
                ssize_t n = ::read(m_fd, buf, sizeof buf);
                if (n > 0) {
                    // A refused push ends the thread without reporting a lost device.
                    if (!m_rx.push(buf, static_cast<size_t>(n))) return;
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
                return m_rx.markLost(n == 0 ? "the device has hung up"
                                            : std::string("the device has gone: ") +
                                                  std::strerror(errno));
            }
            if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                return m_rx.markLost("the device has hung up");
        }
    }

    // Owned; -1 once closed, which the other methods check before using it.
    int m_fd;
    RxBuffer& m_rx;
    // Read end, then write end. close() writes one byte to end a poll that would otherwise wait
    // without limit.
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::mutex m_writeMutex;
    // Characters per second for writers to pace to; 0 means no pacing.
    int m_bytesPerSecond = 0;
    bool m_queueKnown = false;  // a serial port reports its output queue
    std::thread m_reader;
};

// Starts from the device's current settings and overrides what matters, so leftovers from an
// earlier user do not show through. On false, errno still holds the cause, which open() reports.
bool configure(int fd, const LineSettings& line) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a missing carrier does not count as a hang-up;
    // CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CSIZE;
    switch (line.dataBits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        default:
            t.c_cflag |= CS8;
            break;
    }
    t.c_cflag &= ~(PARENB | PARODD);
#ifdef CMSPAR
    t.c_cflag &= ~CMSPAR;
#endif
    // 2 is odd, 3 even, 4 mark and 5 space; other values mean no parity. Mark and space need
    // CMSPAR, which turns PARODD into the choice of a constant 1 or 0.
    switch (line.parity) {
        case 2:
            t.c_cflag |= PARENB | PARODD;
            break;
        case 3:
            t.c_cflag |= PARENB;
            break;
#ifdef CMSPAR
        case 4:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 5:
            t.c_cflag |= PARENB | CMSPAR;
            break;
#endif
        default:
            break;
    }
    if (line.stopBits == 2 || line.stopBits == 3)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with whatever is there; the waiting is left to
    // poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    bool custom = true;
    speed_t fallback = B9600;
    for (const auto& s : kSpeeds) {
        if (s.bps == line.speed) {
            cfsetispeed(&t, s.code);
            cfsetospeed(&t, s.code);
            custom = false;
        }
        // Keeps the highest listed rate not above the wanted one: 128000 ends with B115200. A rate
        // below 300 matches no entry and keeps B9600.
        if (s.bps <= line.speed) fallback = s.code;
    }
    if (custom) {
        cfsetispeed(&t, fallback);
        cfsetospeed(&t, fallback);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    // Has to follow tcsetattr(), because it reads the active settings back and replaces only the
    // rate.
    if (custom) setCustomSpeed(fd, line.speed);  // falls back to the rate set above
    return true;
}

}  // namespace

PortResult TermiosPortBackend::open(int port, const LineSettings& line, RxBuffer& rx,
                                    std::unique_ptr<PortDevice>& device) {
    using E = PortError;
    const std::string path = m_deviceFor(port);
    if (path.empty())
        return PortResult::failure(E::OutOfRange,
                                   "No device is set for COM" + std::to_string(port) + ".");
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int e = errno;
        if (e == ENOENT || e == ENXIO || e == ENODEV)
            return PortResult::failure(E::NoSuchDevice,
                                       path +
                                           " does not exist. Check the cable or adapter, or point "
                                           "COM" +
                                           std::to_string(port) + " at another device.",
                                       e);
        if (e == EACCES || e == EPERM) {
            const std::string group = groupOf(path);
            return PortResult::failure(
                E::PermissionDenied,
                "Permission denied: " + path + (group.empty() ? "" : " belongs to group " + group) +
                    ". Add your user to that group (sudo usermod -aG " +
                    (group.empty() ? "dialout" : group) + " $USER) and log in again.",
                e);
        }
        if (e == EBUSY)
            return PortResult::failure(E::Busy, path + " is in use by another program.", e);
        return PortResult::failure(E::Failed, path + ": " + std::strerror(e), e);
    }
    // flock() keeps out programs that also lock the device, while TIOCEXCL makes later opens by
    // ordinary users fail with EBUSY.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        ::close(fd);
        return PortResult::failure(
            E::Busy, path + " is in use by another program. Close it there and try again.", e);
    }
    if (!configure(fd, line)) {
        const int e = errno;
        ::close(fd);
        if (e == ENOTTY)
            return PortResult::failure(E::NoSuchDevice, path + " is not a serial port.", e);
        return PortResult::failure(E::BadSettings,
                                   path + " refused the line settings: " + std::strerror(e), e);
    }
    // Drops bytes that were queued before the new settings applied; the reader has not started, so
    // none of them reach rx.
    tcflush(fd, TCIOFLUSH);
    // Writers pace themselves to a real line: start bit, data bits, parity
    // and stop bits of each character. A pseudo-terminal has no line speed
    // and takes bytes as they come, unless NVX_PACE_PTY asks to treat it as
    // the line it stands for (a paced relay in a benchmark).
    const int bits = 1 + line.dataBits + (line.parity != 1 ? 1 : 0) + (line.stopBits == 1 ? 1 : 2);
    struct stat st {};
    // Majors 136 to 143 are the Unix98 pseudo-terminal slaves on Linux.
    const bool pty = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                     major(st.st_rdev) <= 143;
    const bool paced = !pty || std::getenv("NVX_PACE_PTY") != nullptr;
    // At 9600 with 8 data bits, parity code 1 and one stop bit, a character takes 1 + 8 + 0 + 1 =
    // 10 bits, giving 960 characters a second. The output queue of a pseudo-terminal stays unknown
    // even when NVX_PACE_PTY turns pacing on.
    device =
        std::make_unique<TermiosDevice>(fd, rx, paced ? line.speed / std::max(bits, 1) : 0, !pty);
    return PortResult::success();
}

}  // namespace nvx::platform

#include "platform/NetPort.h"
#include "platform/SystemPorts.h"

namespace nvx::platform {

std::unique_ptr<PortBackend> makeSystemPortBackend(PortDeviceFor deviceFor) {
    return withNetworkPorts(std::make_unique<TermiosPortBackend>(deviceFor), deviceFor);
}

}  // namespace nvx::platform
