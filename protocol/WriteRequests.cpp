#include "protocol/WriteRequests.h"

#include "protocol/DataTypes.h"
#include "protocol/FrameLayout.h"

#include <QString>
#include <charconv>
#include <cstring>

namespace Protocol {

namespace {

unsigned char byteAt(const QByteArray &value, int i)
{
    return static_cast<unsigned char>(value.at(i));
}

// Length byte, station field and command code of a variant A write.
QByteArray writeHeaderA(const VarInfo &var, int lengthByte)
{
    QByteArray frame;
    frame.reserve(lengthByte + 2); // built byte by byte: one allocation
    appendByte(frame, lengthByte);
    appendWord(frame, stationField(var.stationNo));
    appendWord(frame, writeCommand(var.dataType));
    return frame;
}

FrameInfo writeFrameA(const VarInfo &var, QByteArray frame)
{
    appendChecksum(frame);
    return makeFrame(var, frame, WriteAckLen, 0, 0);
}

} // namespace

void floatToParts(float value, qint16 *fraction, qint16 *integer)
{
    // The device takes the decimal digits, not a binary fraction: the part
    // after the point travels as the integer its digits spell. The text is
    // printf's "%.6g" in the C locale (exact ties round to even, the point is
    // always "."); to_chars gives exactly that whatever the process locale
    // and the Qt version.
    char digits[32];
    const std::to_chars_result made =
        std::to_chars(digits, digits + sizeof digits, double(value), std::chars_format::general, 6);
    const QString text = QString::fromLatin1(digits, made.ec == std::errc() ? int(made.ptr - digits) : 0);
    const int point = text.indexOf(QLatin1Char('.'));
    int f = 0;
    int i = 0;
    if (point >= 0) {
        i = text.left(point).toInt(nullptr, 10);
        f = text.mid(point + 1).toInt(nullptr, 10); // 0 for "5e+06"
    } else {
        i = text.toInt(nullptr, 10); // 0 for "1e+06"
    }
    *fraction = qint16(f & 0xFFFF);
    *integer = qint16(i & 0xFFFF);
}

bool word16WriteA(const VarInfo &var, FrameInfo *out)
{
    if (!is16Bit(var.dataType) || var.value.size() < 2)
        return false;
    QByteArray frame = writeHeaderA(var, 0x08);
    appendWord(frame, var.regAddr);
    appendByte(frame, byteAt(var.value, 1));
    appendByte(frame, byteAt(var.value, 0));
    *out = writeFrameA(var, frame);
    return true;
}

bool word32WriteA(const VarInfo &var, FrameInfo *out)
{
    if ((var.dataType != TypeInt32 && var.dataType != TypeInt32W) || var.value.size() < 4)
        return false;
    // Low word first, each word big-endian.
    QByteArray frame = writeHeaderA(var, 0x0A);
    appendWord(frame, var.regAddr);
    appendByte(frame, byteAt(var.value, 1));
    appendByte(frame, byteAt(var.value, 0));
    appendByte(frame, byteAt(var.value, 3));
    appendByte(frame, byteAt(var.value, 2));
    *out = writeFrameA(var, frame);
    return true;
}

bool floatWriteA(const VarInfo &var, FrameInfo *out)
{
    if (var.dataType != TypeFloat || var.value.size() < 4)
        return false;
    const quint32 bits = quint32(byteAt(var.value, 0)) | quint32(byteAt(var.value, 1)) << 8
        | quint32(byteAt(var.value, 2)) << 16 | quint32(byteAt(var.value, 3)) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    qint16 fraction;
    qint16 integer;
    floatToParts(value, &fraction, &integer);

    QByteArray frame = writeHeaderA(var, 0x0A);
    appendWord(frame, var.regAddr);
    appendWord(frame, fraction);
    appendWord(frame, integer);
    *out = writeFrameA(var, frame);
    return true;
}

bool bitWriteA(const VarInfo &var, FrameInfo *out)
{
    if (var.dataType != TypeBit || var.value.isEmpty())
        return false;
    const StatusBit *target = bitWriteTarget(var.regAddr);
    if (!target)
        return false;
    // A masked write of the status word: AND mask, then OR mask. The device
    // keeps an inverted bit as its complement, so writing 1 clears it.
    const bool one = var.value.at(0) == 1;
    const bool setInWord = one != target->inverted;
    const quint16 mask = quint16(1u << target->bit);
    QByteArray frame = writeHeaderA(var, 0x0A);
    appendWord(frame, target->word);
    appendWord(frame, setInWord ? 0xFFFF : quint16(~mask));
    appendWord(frame, setInWord ? mask : 0);
    *out = writeFrameA(var, frame);
    return true;
}

bool writeA(const VarInfo &var, FrameInfo *out)
{
    switch (var.dataType) {
    case TypeBit: return bitWriteA(var, out);
    case TypeInt16:
    case TypeInt16W: return word16WriteA(var, out);
    case TypeInt32:
    case TypeInt32W: return word32WriteA(var, out);
    case TypeFloat: return floatWriteA(var, out);
    default: return false;
    }
}

FrameInfo writeB(const VarInfo &var)
{
    const int length = VariantBHeaderLen + var.value.size() + 1;
    QByteArray frame = variantBHeader(var, length);
    frame.reserve(length);
    frame.append(var.value);
    appendChecksum(frame);
    return makeFrame(var, frame, var.stationNo == 0 ? 0 : int(VariantBWriteAckLen), 0, 0);
}

} // namespace Protocol
