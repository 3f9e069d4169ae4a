#include "WireFrames.h"

namespace Device {

quint8 byteSum(const char *bytes, int from, int to)
{
    unsigned sum = 0;
    for (int i = from; i < to; ++i)
        sum += quint8(bytes[i]);
    return quint8(sum);
}

FrameKind frameKind(const QByteArray &bytes)
{
    return frameKind(bytes.constData(), bytes.size());
}

FrameKind frameKind(const char *bytes, int n)
{
    if (n < 10)
        return NotAFrame;
    if (byteSum(bytes, 0, n - 1) != quint8(bytes[n - 1]))
        return NotAFrame;
    if ((n == 10 || n == 12) && quint8(bytes[0]) == n - 2)
        return FrameA;
    if (n >= 22 && quint8(bytes[0]) == quint8(n) && (bytes[2] != 0 || n == 22))
        return FrameB;
    return NotAFrame;
}

} // namespace Device
