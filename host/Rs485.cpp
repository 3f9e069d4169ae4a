#include "Rs485.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace {

// The slave side of a Unix 98 pseudo-terminal (/dev/pts/N).
bool isPseudoTerminal(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

} // namespace

static_assert(sizeof(serial_rs485) <= 32, "the saved record must hold the kernel's");

bool Rs485Mode::enable(int fd, const Rs485Settings &settings, QString *error)
{
    serial_rs485 before;
    std::memset(&before, 0, sizeof before);
    if (ioctl(fd, TIOCGRS485, &before) < 0) {
        const int e = errno;
        if (isPseudoTerminal(fd))
            *error = "the port is a pseudo-terminal, which has no RS-485 mode";
        else if (e == ENOTTY || e == EINVAL)
            *error = "the port has no RS-485 mode (its driver does not offer the kernel's RS-485 setting)";
        else
            *error = QString("cannot read the port's RS-485 setting: %1").arg(std::strerror(e));
        return false;
    }
    serial_rs485 wanted = before;
    wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    wanted.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
    wanted.delay_rts_before_send = static_cast<__u32>(settings.delayBeforeMs);
    wanted.delay_rts_after_send = static_cast<__u32>(settings.delayAfterMs);
    if (ioctl(fd, TIOCSRS485, &wanted) < 0) {
        const int e = errno;
        *error = e == ENOTTY || e == EINVAL ? QString("the port has no RS-485 mode (its driver refused it)")
                                            : QString("cannot turn on RS-485 mode: %1").arg(std::strerror(e));
        return false;
    }
    // Drivers adjust what they cannot do; say so instead of polling with less.
    serial_rs485 now;
    std::memset(&now, 0, sizeof now);
    if (ioctl(fd, TIOCGRS485, &now) == 0) {
        if (!(now.flags & SER_RS485_ENABLED) || !(now.flags & SER_RS485_RTS_ON_SEND)) {
            ioctl(fd, TIOCSRS485, &before);
            *error = "the port's driver did not keep RS-485 mode with RTS on send";
            return false;
        }
        if (now.delay_rts_before_send != wanted.delay_rts_before_send
            || now.delay_rts_after_send != wanted.delay_rts_after_send) {
            ioctl(fd, TIOCSRS485, &before);
            *error = QString("the port's driver allows RTS delays of at most %1 ms before and %2 ms after sending")
                         .arg(now.delay_rts_before_send)
                         .arg(now.delay_rts_after_send);
            return false;
        }
    }
    fd_ = fd;
    std::memcpy(saved_, &before, sizeof before);
    return true;
}

void Rs485Mode::restore()
{
    if (fd_ < 0)
        return;
    serial_rs485 before;
    std::memcpy(&before, saved_, sizeof before);
    ioctl(fd_, TIOCSRS485, &before);
    fd_ = -1;
}
