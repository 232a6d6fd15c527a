/*
 * Creates a pseudo-terminal pair when constructed. It opens the master, unlocks the slave and
 * briefly opens the slave to put it in raw mode, then keeps only the non-blocking master. Any
 * failure along the way leaves master_ at -1 and the path empty.
 */
#include "SilentPty.h"

#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

SilentPty::SilentPty()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0)
        return;
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        master_ = -1;
        return;
    }
    // Raw, so that the line discipline never echoes the host's bytes back
    // as if they were a reply.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    // Non-blocking, so drain's read loop stops when the master is empty instead of waiting for
    // more input.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = name;
}

SilentPty::~SilentPty()
{
    if (master_ >= 0)
        close(master_);
}

std::size_t SilentPty::drain()
{
    std::size_t total = 0;
    char buf[256];
    ssize_t n = 0;
    while (master_ >= 0 && (n = read(master_, buf, sizeof buf)) > 0)
        total += static_cast<std::size_t>(n);
    return total;
}
