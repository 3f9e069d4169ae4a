#include "FrameText.h"

#include <QStringList>

#include <cstring>

namespace Capture {

namespace {

int byteAt(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

int wordAt(const QByteArray &b, int i)
{
    return byteAt(b, i) << 8 | byteAt(b, i + 1);
}

quint32 longAt(const QByteArray &b, int i)
{
    return quint32(wordAt(b, i)) << 16 | quint32(wordAt(b, i + 2));
}

int sum(const QByteArray &b, int from, int to)
{
    int s = 0;
    for (int i = from; i < to; ++i)
        s += byteAt(b, i);
    return s & 0xFF;
}

QString hex4(int v)
{
    return "0x" + QString("%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

QString hex2(int v)
{
    return QString("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QString checksumText(const QByteArray &b, int from)
{
    const int want = sum(b, from, b.size() - 1);
    const int got = byteAt(b, b.size() - 1);
    return want == got ? QString("checksum %1 good").arg(hex2(got))
                       : QString("checksum %1 BAD (should be %2)").arg(hex2(got), hex2(want));
}

// The decimal parts a float travels as, read back as the driver reads them.
QString floatText(int fraction, int integer)
{
    return QString("%1.%2").arg(uint(integer)).arg(uint(fraction));
}

QString commandText(int command)
{
    switch (command) {
    case 0xB004: return "read one D word";
    case 0xB005: return "read two D words";
    case 0xB008: return "read one W word";
    case 0xB009: return "read two W words";
    case 0x9004: return "write one D word";
    case 0x9005: return "write two D words";
    case 0x9008: return "write one W word";
    case 0x9009: return "write two W words";
    case 0x5C00: return "masked write of a status word";
    case 0x0001: return "read of an unknown type";
    default: return "unknown command";
    }
}

QString requestA(const RecordHeader &h, const QByteArray &f)
{
    const int n = f.size();
    if (n < 10)
        return QString("variant A frame of %1 bytes, too short").arg(n);
    const int command = wordAt(f, 3);
    QStringList parts;
    parts << QString("variant A %1 (%2)").arg(commandText(command), hex4(command));
    parts << QString("station %1").arg((wordAt(f, 1) >> 4) & 0xFF);
    if (byteAt(f, 0) != n - 2)
        parts << QString("length byte %1 for %2 bytes").arg(byteAt(f, 0)).arg(n);
    if ((command >> 8) == 0xB0 || command == 0x0001) {
        parts << QString("address %1").arg(hex4(wordAt(f, 7)));
    } else if (command == 0x5C00 && n >= 12) {
        parts << QString("word %1, AND %2, OR %3").arg(hex4(wordAt(f, 5)), hex4(wordAt(f, 7)), hex4(wordAt(f, 9)));
    } else if ((command >> 8) == 0x90) {
        parts << QString("address %1").arg(hex4(wordAt(f, 5)));
        if (n == 10) {
            parts << QString("value %1").arg(qint16(wordAt(f, 7)));
        } else if (n >= 12 && h.dataType == 5) {
            parts << QString("value %1 (F %2, I %3)")
                         .arg(floatText(wordAt(f, 7), wordAt(f, 9)))
                         .arg(wordAt(f, 7))
                         .arg(wordAt(f, 9));
        } else if (n >= 12) {
            parts << QString("value %1").arg(qint32(quint32(wordAt(f, 9)) << 16 | quint32(wordAt(f, 7))));
        }
    }
    parts << checksumText(f, 0);
    return parts.join(", ");
}

QString valueBytesB(int dataType, const QByteArray &v)
{
    auto le = [&v](int i, int width) {
        quint32 x = 0;
        for (int k = width - 1; k >= 0; --k)
            x = x << 8 | quint32(quint8(v.at(i + k)));
        return x;
    };
    QStringList values;
    if ((dataType == 1 || dataType == 3) && v.size() >= 2) {
        for (int i = 0; i + 2 <= v.size(); i += 2)
            values << QString::number(qint16(le(i, 2)));
    } else if ((dataType == 2 || dataType == 4) && v.size() >= 4) {
        for (int i = 0; i + 4 <= v.size(); i += 4)
            values << QString::number(qint32(le(i, 4)));
    } else if (dataType == 5 && v.size() >= 4) {
        for (int i = 0; i + 4 <= v.size(); i += 4) {
            const quint32 bits = le(i, 4);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            values << QString::number(double(f), 'g', 7);
        }
    } else {
        return QString("value bytes %1").arg(QString::fromLatin1(v.toHex(' ').toUpper()));
    }
    return QString("value %1").arg(values.join(" "));
}

QString requestB(const QByteArray &f)
{
    const int n = f.size();
    if (n < 22)
        return QString("variant B frame of %1 bytes, too short").arg(n);
    const bool write = byteAt(f, 2) != 0;
    const int type = wordAt(f, 5);
    QStringList parts;
    parts << QString("variant B %1").arg(write ? "write" : "read");
    parts << QString("station %1").arg(byteAt(f, 4));
    parts << QString("type %1").arg(type);
    parts << "address 0x" + QString::number(longAt(f, 7), 16).toUpper();
    parts << QString("count %1").arg(wordAt(f, 11));
    parts << QString("owner kind %1, link %2").arg(byteAt(f, 1)).arg(byteAt(f, 3));
    const quint32 aux1 = longAt(f, 13), aux2 = longAt(f, 17);
    if (aux1 || aux2)
        parts << QString("aux %1, %2").arg(qint32(aux1)).arg(qint32(aux2));
    if (write && n > 22)
        parts << valueBytesB(type, f.mid(21, n - 22));
    if (byteAt(f, 0) != (n & 0xFF))
        parts << QString("length byte %1 for %2 bytes").arg(byteAt(f, 0)).arg(n);
    parts << checksumText(f, 0);
    return parts.join(", ");
}

} // namespace

QString describeRequest(const RecordHeader &header, const QByteArray &frame)
{
    return header.variant == 0 ? requestA(header, frame) : requestB(frame);
}

QString describeReply(const RecordHeader &h, const QByteArray &r)
{
    const int n = r.size();
    QStringList parts;
    if (n == 0)
        parts << "nothing came";
    const bool write = h.kind == WordWrite || h.kind == BitWrite;
    if (write && n > 0) {
        if (n == 1)
            parts << (byteAt(r, 0) == 0x4F
                          ? QString("acknowledgement \"O\"")
                          : QString("%1 instead of the acknowledgement \"O\"").arg(hex2(byteAt(r, 0))));
        else if (n == 8)
            parts << QString("acknowledgement%1, %2")
                         .arg(byteAt(r, 0) == 0x4F ? "" : " NOT opened by \"O\"", checksumText(r, 1));
        else
            parts << QString("%1 bytes").arg(n);
    } else if (!write && n > 0) {
        const int dataLen = n - 11;
        QStringList words;
        for (int i = 10; i + 2 <= 10 + qMax(0, dataLen) && i + 2 <= n - 1; i += 2)
            words << hex4(wordAt(r, i));
        parts << QString("%1 bytes, data %2").arg(n).arg(words.isEmpty() ? QString("none") : words.join(" "));
        if (dataLen == 2 && (h.dataType == 1 || h.dataType == 3))
            parts << QString("value %1").arg(qint16(wordAt(r, 10)));
        else if (dataLen == 4 && (h.dataType == 2 || h.dataType == 4))
            parts << QString("value %1").arg(qint32(quint32(wordAt(r, 12)) << 16 | quint32(wordAt(r, 10))));
        else if (dataLen == 4 && h.dataType == 5)
            parts << QString("value %1").arg(floatText(wordAt(r, 10), wordAt(r, 12)));
        if (n >= 3)
            parts << checksumText(r, 1);
    }
    if (h.expectedLen >= 0 && n != h.expectedLen)
        parts << QString("expected %1 bytes").arg(h.expectedLen);
    return parts.join(", ");
}

} // namespace Capture
