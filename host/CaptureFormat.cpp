#include "CaptureFormat.h"

namespace Capture {

namespace {

void putByte(QByteArray &out, int v)
{
    out.append(char(v & 0xFF));
}

void putWord(QByteArray &out, int v)
{
    putByte(out, v >> 8);
    putByte(out, v);
}

int byteAt(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

int wordAt(const QByteArray &b, int i)
{
    return byteAt(b, i) << 8 | byteAt(b, i + 1);
}

} // namespace

FrameKind frameKindOf(int dataType, int isWrite)
{
    if (dataType == 0)
        return isWrite ? BitWrite : StatusRead;
    if (dataType >= 1 && dataType <= 5)
        return isWrite ? WordWrite : WordRead;
    return OtherFrame;
}

QByteArray encodeHeader(const RecordHeader &h)
{
    QByteArray out;
    out.reserve(HeaderLen);
    putByte(out, HeaderVersion);
    putByte(out, HeaderLen);
    putByte(out, h.direction);
    putByte(out, h.variant == 0 ? 0 : 1);
    putByte(out, h.kind);
    putByte(out, (h.dataType >= 0 && h.dataType < NoValue) ? h.dataType : NoValue);
    putByte(out, (h.listKind >= 0 && h.listKind < NoValue) ? h.listKind : NoValue);
    putByte(out, qBound(0, h.frameNo, 255));
    putByte(out, qBound(0, h.frameCount, 255));
    putByte(out, qBound(0, h.retry, 255));
    putWord(out, qBound(-32768, h.expectedLen, 32767));
    putWord(out, qBound(-32768, h.resultCode, 32767));
    putWord(out, h.flags);
    putWord(out, int(h.exchange >> 16));
    putWord(out, int(h.exchange));
    return out;
}

bool decodeHeader(const QByteArray &record, RecordHeader *h, QString *error)
{
    if (record.size() < 2) {
        *error = QString("a record of %1 bytes is shorter than its pseudo-header").arg(record.size());
        return false;
    }
    if (byteAt(record, 0) != HeaderVersion) {
        *error = QString("pseudo-header version %1; this reader knows version %2")
                     .arg(byteAt(record, 0))
                     .arg(int(HeaderVersion));
        return false;
    }
    const int len = byteAt(record, 1);
    if (len < HeaderLen || record.size() < len) {
        *error = QString("pseudo-header of %1 bytes in a record of %2 bytes (it takes %3)")
                     .arg(len)
                     .arg(record.size())
                     .arg(int(HeaderLen));
        return false;
    }
    h->direction = byteAt(record, 2);
    if (h->direction > Note) {
        *error = QString("unknown direction %1 in the pseudo-header").arg(h->direction);
        return false;
    }
    h->variant = byteAt(record, 3);
    h->kind = byteAt(record, 4);
    h->dataType = byteAt(record, 5);
    h->listKind = byteAt(record, 6);
    h->frameNo = byteAt(record, 7);
    h->frameCount = byteAt(record, 8);
    h->retry = byteAt(record, 9);
    h->expectedLen = qint16(wordAt(record, 10));
    h->resultCode = qint16(wordAt(record, 12));
    h->flags = wordAt(record, 14);
    h->exchange = quint32(wordAt(record, 16)) << 16 | quint32(wordAt(record, 18));
    return true;
}

QString directionName(int direction)
{
    switch (direction) {
    case ToDevice: return "request";
    case FromDevice: return "reply";
    case Stale: return "stale";
    case Note: return "note";
    default: return QString("direction %1").arg(direction);
    }
}

QString frameKindName(int kind)
{
    switch (kind) {
    case WordRead: return "read";
    case StatusRead: return "status-bit read";
    case WordWrite: return "write";
    case BitWrite: return "masked bit write";
    default: return "other";
    }
}

} // namespace Capture
