#include "WireFrames.h"

namespace Device {

namespace {

quint16 wordAt(const char *bytes, int i)
{
    return quint16(quint8(bytes[i]) << 8 | quint8(bytes[i + 1]));
}

} // namespace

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

FrameKind requestKind(const char *bytes, int n)
{
    const FrameKind kind = frameKind(bytes, n);
    bool taken = false;
    if (kind == FrameA) {
        switch (wordAt(bytes, 3)) {
        case ReadD1:
        case ReadD2:
        case ReadW1:
        case ReadW2: taken = n == 10 && wordAt(bytes, 5) == quint16(wordAt(bytes, 1) + 1); break;
        case WriteD1:
        case WriteW1: taken = n == 10; break;
        case WriteD2:
        case WriteW2:
        case MaskedWrite: taken = n == 12; break;
        default: break;
        }
    } else if (kind == FrameB) {
        const int isWrite = quint8(bytes[2]);
        taken = wordAt(bytes, 5) <= 5 && (isWrite == 1 || (isWrite == 0 && n == 22));
    }
    return taken ? kind : NotAFrame;
}

} // namespace Device
