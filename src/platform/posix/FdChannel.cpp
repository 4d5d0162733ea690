// A transfer channel on a file descriptor (see transfer/Runner.h).
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/OutputQueue.h"
#include "platform/transfer/Runner.h"

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace nvx::platform::transfer {

FdChannel::FdChannel(int fd, int bytesPerSecond) : m_fd(fd), m_bps(bytesPerSecond) {
    m_queueKnown = posix::outputQueueKnown(fd);
}

std::string FdChannel::read(int timeoutMs) {
    if (m_lost) return {};
    pollfd p{m_fd, POLLIN, 0};
    const int r = poll(&p, 1, std::max(timeoutMs, 0));
    if (r <= 0) return {};
    if (!(p.revents & POLLIN)) {
        // A hang-up or an error with nothing left to read: the device is gone.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) m_lost = true;
        return {};
    }
    char buf[16384];
    const ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    // End of file, or an error other than a passing one (EIO once the far
    // end of a pseudo-terminal closed, ENXIO once an adapter was pulled).
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) m_lost = true;
    return {};
}

bool FdChannel::write(const std::string& bytes) {
    if (m_lost) return false;
    size_t done = 0;
    // A slow line takes long for a big burst: give up only when it stops
    // taking bytes at all.
    int64_t giveUp = steadyNowMs() + 10000;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            giveUp = steadyNowMs() + 10000;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            m_lost = true;
            return false;
        }
        if (steadyNowMs() > giveUp) return false;
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            m_lost = true;
            return false;
        }
    }
    return true;
}

int64_t FdChannel::queuedBytes() const {
    int q = 0;
    if (!m_queueKnown || ioctl(m_fd, TIOCOUTQ, &q) != 0) return -1;
    return q;
}

}  // namespace nvx::platform::transfer
