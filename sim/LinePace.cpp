#include "LinePace.h"

namespace Device {

namespace {

const qint64 BitNsTimesBaud = 10 * 1000000000LL; // 10 bits a byte, in ns at 1 baud

} // namespace

qint64 lineTimeNs(qint64 bytes, int baud)
{
    if (baud <= 0 || bytes <= 0)
        return 0;
    return (bytes * BitNsTimesBaud + baud - 1) / baud;
}

qint64 bytesCarried(qint64 ns, int baud)
{
    if (ns <= 0)
        return 0;
    return ns * baud / BitNsTimesBaud;
}

} // namespace Device
