// Raw line devices on POSIX: serial devices and pseudo-terminals.
#include "platform/LineDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "platform/NetPort.h"
#include "platform/posix/OutputQueue.h"

namespace nvx::platform {

namespace {

// B0 stands for a speed that is not in the list; makeRaw turns it into a failure and never sets
// it, since on a terminal B0 means hang up.
speed_t speedCode(int speed) {
    switch (speed) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return B0;
    }
}

// Expects a non-blocking descriptor: read and write take EAGAIN as "not now" and do their waiting
// in poll. Once m_lost is set it stays set, and both return without touching the line.
class PosixLine final : public LineDevice {
public:
    // Takes over both descriptors and closes them in the destructor. keepOpen is -1 for a line
    // without a far end of our own.
    PosixLine(int fd, int keepOpen, std::string path, bool outlivesHangUps)
        : m_fd(fd), m_keepOpen(keepOpen), m_path(std::move(path)), m_stays(outlivesHangUps) {
        m_queueKnown = posix::outputQueueKnown(fd);
    }
    ~PosixLine() override {
        if (m_watch >= 0) ::close(m_watch);
        if (m_keepOpen >= 0) ::close(m_keepOpen);
        // A serial port still holding output (flow control) gets a moment
        // more, then drops it: closing would otherwise wait for it. (A
        // pseudo-terminal reports no queue, and flushing one would drop what
        // its far end has not read yet.)
        int queued = 0;
        // At most 20 rounds of 25 ms, half a second in all. Where the queue is not known, queued
        // stays 0 and the flush below is skipped too.
        for (int i = 0; m_queueKnown && i < 20 && ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0;
             ++i)
            usleep(25'000);
        if (queued > 0) tcflush(m_fd, TCOFLUSH);
        ::close(m_fd);
    }

    // An empty result may mean a timeout, an interruption or a lost line; lost() tells the last
    // one apart.
    std::string read(int timeoutMs) override {
        if (m_lost) return {};
        pollfd p{m_fd, POLLIN, 0};
        const int r = poll(&p, 1, std::max(timeoutMs, 0));
        if (r <= 0) return {};
        // POLLIN is checked before the hang-up flags, so bytes that arrived before the line
        // dropped are still delivered.
        if (!(p.revents & POLLIN)) {
            // A hang-up or an error with nothing left to read. The far end of
            // our own pseudo-terminal may come back: wait a little instead.
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // A hung-up descriptor makes poll return at once, so without the sleep a caller
                // looping on read would spin.
                if (m_stays)
                    usleep(50'000);
                else
                    m_lost = true;
            }
            return {};
        }
        char buf[16384];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) return std::string(buf, static_cast<size_t>(n));
        // Zero bytes after POLLIN is an end of file. errno is looked at only when n is negative,
        // as a successful read does not set it.
        if (!m_stays && (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)))
            m_lost = true;
        return {};
    }

    // Returns how many bytes the line took, which may be fewer than n. It waits for room only
    // once, so timeoutMs bounds the whole call: of 100 bytes, 60 may go at once and 30 after the
    // wait, and the next full queue ends it with 90.
    size_t write(const char* data, size_t n, int timeoutMs) override {
        size_t done = 0;
        bool waited = false;
        while (done < n && !m_lost) {
            const ssize_t w = ::write(m_fd, data + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // A line that outlives hang-ups gives up this write only; a later one may succeed.
                if (!m_stays) m_lost = true;
                break;
            }
            if (waited || timeoutMs <= 0) break;
            waited = true;
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
                !m_stays)
                m_lost = true;
        }
        return done;
    }

    bool lost() const override { return m_lost; }

    // -1 means the amount cannot be known, which callers must keep apart from 0, an empty queue.
    int64_t outputQueued() const override {
        int q = 0;
        if (!m_queueKnown || ioctl(m_fd, TIOCOUTQ, &q) != 0) return -1;
        return q;
    }

    void discardOutput() override { tcflush(m_fd, TCOFLUSH); }

    // inotify reports the far end's close even while we hold it open too.
    bool watchFarEnd() override {
        // Only a pseudo-terminal of our own has a far end to watch. A repeated call keeps the
        // existing watch and returns true.
        if (m_keepOpen < 0 || m_watch >= 0) return m_watch >= 0;
        m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_watch >= 0 &&
            inotify_add_watch(m_watch, m_path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            ::close(m_watch);
            m_watch = -1;
        }
        return m_watch >= 0;
    }

    // Drains the non-blocking watch, so several closes since the last call count as one. The
    // events need no decoding, because the watch asks only for closes.
    bool farEndDropped() override {
        if (m_watch < 0) return false;
        alignas(inotify_event) char ev[4096];
        bool dropped = false;
        for (ssize_t n; (n = ::read(m_watch, ev, sizeof ev)) > 0;) dropped = true;
        return dropped;
    }

private:
    int m_fd;
    int m_keepOpen;  // our own pseudo-terminal's far end, held open
    std::string m_path;
    bool m_stays;
    int m_watch = -1;
    bool m_queueKnown = false;
    bool m_lost = false;
};

// Fails for an unlisted speed or settings the device refuses. A speed of 0 leaves the current one
// alone.
bool makeRaw(int fd, int speed) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return true;  // not a terminal: use it as it is
    cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a missing carrier is no hang-up; CREAD turns the
    // receiver on. Without hardware flow control, output does not wait for a CTS signal that a
    // simple cable may not carry.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    // With VMIN at 0 an idle line could return zero bytes, which read() takes for the end of the
    // device.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (speed > 0) {
        const speed_t code = speedCode(speed);
        if (code == B0) return false;
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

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
    // O_NOCTTY keeps the device from becoming our controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Kept because the calls below may change errno before the message is built.
        const int e = errno;
        const std::string hint = e == ENOENT ? netAddressHint(path) : std::string();
        if (error && !hint.empty()) *error = hint;
        if (error && hint.empty())
            *error = "cannot open " + path + ": " + std::strerror(e) +
                     (e == EACCES ? " (is your user in the device's group, e.g. dialout?)" : "");
        return nullptr;
    }
    if (!makeRaw(fd, speed)) {
        ::close(fd);
        if (error) *error = path + " refuses the speed " + std::to_string(speed);
        return nullptr;
    }
    return std::make_unique<PosixLine>(fd, -1, path, outlivesHangUps);
}

// Returns our end and puts the name of the far end, which other programs open, into path. Unlike
// error, path must not be null. The far end can be opened only after grantpt and unlockpt.
std::unique_ptr<LineDevice> LineDevice::openPseudoTerminal(std::string* path, std::string* error) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        if (error) *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    *path = ptsname(fd);
    // Holding the far end open keeps the line up while a program closes and
    // reopens it.
    const int slave = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !makeRaw(slave, 0)) {
        if (error) *error = "cannot set up " + *path + ": " + std::strerror(errno);
        if (slave >= 0) ::close(slave);
        ::close(fd);
        return nullptr;
    }
    makeRaw(fd, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK | O_CLOEXEC);
    // The line now owns both ends, and a hang-up never marks it lost.
    return std::make_unique<PosixLine>(fd, slave, *path, true);
}

namespace posix {

// Decides whether a line trusts TIOCOUTQ, both for outputQueued and for the wait on closing. Only
// a terminal that is a character device outside the pseudo-terminal majors qualifies, and the last
// ioctl checks that the driver answers at all.
bool outputQueueKnown(int fd) {
    if (!isatty(fd)) return false;
#ifdef __linux__
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143) return false;
#else
    return false;  // no way to tell a pseudo-terminal: do not trust the queue
#endif
    int q = 0;
    return ioctl(fd, TIOCOUTQ, &q) == 0;
}

}  // namespace posix

}  // namespace nvx::platform
