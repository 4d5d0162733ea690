// Custom line rates (such as 128000 and 256000) through Linux's termios2.
// Kept apart because <asm/termbits.h> cannot be included with <termios.h>.
#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);
#endif

namespace nvx::platform {

bool setCustomSpeed(int fd, int bps) {
#ifdef __linux__
    struct termios2 t2 {};
    if (ioctl(fd, TCGETS2, &t2) != 0) return false;
    t2.c_cflag &= ~CBAUD;
    t2.c_cflag |= BOTHER;
    t2.c_ispeed = static_cast<unsigned>(bps);
    t2.c_ospeed = static_cast<unsigned>(bps);
    return ioctl(fd, TCSETS2, &t2) == 0;
#else
    (void)fd;
    (void)bps;
    return false;
#endif
}

}  // namespace nvx::platform
