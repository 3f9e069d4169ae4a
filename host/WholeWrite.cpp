#include "WholeWrite.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

int writeWhole(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p;
            p.fd = fd;
            p.events = POLLOUT;
            p.revents = 0;
            ::poll(&p, 1, -1);
            continue;
        }
        return n < 0 ? errno : EIO;
    }
    return 0;
}
