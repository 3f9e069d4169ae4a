#include "cache/ReplyDecoder.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include <QString>

#include "cache/RegisterCache.h"
#include "protocol/DataTypes.h"
#include "protocol/StatusBits.h"

namespace {

// Whether bytes first..last of reply all lie inside the array. Offsets come
// from the frame record, so they are checked in 64 bits, negatives included.
bool present(const QByteArray &reply, qint64 first, qint64 last)
{
    return first >= 0 && last < reply.size();
}

uchar byteAt(const QByteArray &reply, qint64 index)
{
    return uchar(reply.at(int(index)));
}

// The entry emptied, so that it exists and reads as zero until bytes arrive.
RegInfo &clearedValue(RegisterCache &cache, int stationNo, int dataType, int regAddr)
{
    RegInfo &e = cache.entry(stationNo, dataType, regAddr);
    e.size = 0;
    return e;
}

void setBit(RegisterCache &cache, int stationNo, int bitNumber, bool set)
{
    const char byte = set ? '\1' : '\0';
    cache.entry(stationNo, TypeBit, bitNumber).setValue(&byte, 1);
}

// A bit read fetches one group of device status bits per frame; the reply
// refreshes every bit of the group (protocol/StatusBits.h). A wide frame's
// value is the big-endian 32-bit number at off; a word frame's bits come from
// its bytes off (high) and off + 1 (low). Missing bytes read as zero.
void decodeStatusBits(RegisterCache &cache, int stationNo, int frameIndex, const QByteArray &r, qint64 off)
{
    const QVector<Protocol::StatusFrame> &frames = Protocol::statusFrames();
    if (frameIndex < 0 || frameIndex >= frames.size())
        return;
    quint32 value = 0;
    if (frames.at(frameIndex).wide) {
        if (present(r, off, off + 3))
            value = (quint32(byteAt(r, off)) << 24) | (quint32(byteAt(r, off + 1)) << 16)
                | (quint32(byteAt(r, off + 2)) << 8) | quint32(byteAt(r, off + 3));
    } else {
        if (present(r, off, off))
            value |= quint32(byteAt(r, off)) << 8;
        if (present(r, off + 1, off + 1))
            value |= byteAt(r, off + 1);
    }
    for (const Protocol::StatusSlot &slot : Protocol::statusSlots(frameIndex))
        setBit(cache, stationNo, slot.bitNo, (((value >> slot.position) & 1u) != 0) != slot.inverted);
}

// Bytes of reply in the order given, as the entry's whole value.
void setBytes(RegInfo &e, const QByteArray &r, std::initializer_list<qint64> order)
{
    char *out = e.bytes;
    for (qint64 index : order)
        *out++ = r.at(int(index));
    e.size = quint8(order.size());
}

void setFloat(RegInfo &e, float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i)
        e.bytes[i] = char((bits >> (8 * i)) & 0xFF);
    e.size = 4;
}

} // namespace

namespace Cache {

using Protocol::unitAddress;

float partsToFloat(quint16 fractionWord, quint16 integerWord)
{
    // The device sends the digits after the point as a plain integer:
    // 12 and 5 mean 12.5, and so do 12 and 50. The value is the decimal text
    // "integer.fraction" read as a double, correctly rounded, then narrowed
    // to float. It is worked out here in integers, exactly: it is n / 10^k,
    // k the digits of the fraction, and its 53 leading bits and the rest
    // come from long division. The double is then exact, and its narrowing
    // the same on every floating-point unit.
    const quint64 scale = fractionWord < 10 ? 10
        : fractionWord < 100                ? 100
        : fractionWord < 1000               ? 1000
        : fractionWord < 10000              ? 10000
                                            : 100000;
    const quint64 n = quint64(integerWord) * scale + fractionWord; // below 2^33
    if (n == 0)
        return 0.0f;
    // shift: the bits after the point that put the quotient's leading bit at
    // bit 52. The value lies between 0.1 and 65536, so shift is 37 to 56.
    const quint64 whole = n / scale;
    int shift = 52;
    if (whole > 0) {
        for (quint64 w = whole; w > 1; w >>= 1)
            --shift;
    } else {
        for (quint64 r = n; r < scale; r <<= 1)
            ++shift; // each doubling short of scale: one more leading zero
    }
    // The quotient n * 2^shift / scale in two steps of at most 46 bits, so
    // that no remainder (below 2^17) shifted overflows 64 bits.
    const int first = shift / 2;
    const int second = shift - first;
    const quint64 r0 = n % scale;
    const quint64 t1 = r0 << first;
    const quint64 t2 = (t1 % scale) << second;
    quint64 q = (whole << shift) + ((t1 / scale) << second) + t2 / scale;
    const quint64 rest = t2 % scale;
    // Round to nearest, ties to even.
    if (2 * rest > scale || (2 * rest == scale && (q & 1) != 0))
        ++q;
    return float(std::ldexp(double(q), -shift));
}

void decodeReply(RegisterCache &cache, const FrameInfo &frame, int frameIndex, const QByteArray &r)
{
    const qint64 off = frame.dataOffset;
    const int nbytes = frame.dataLen;
    const int type = frame.var.dataType;
    const int address = frame.var.regAddr;
    const int station = frame.var.stationNo;

    switch (type) {
    case TypeBit: decodeStatusBits(cache, station, frameIndex, r, off); break;
    case TypeInt16:
    case TypeInt16W:
        for (int i = 0; i < nbytes / 2; ++i) {
            const qint64 p = off + 2 * qint64(i);
            RegInfo &e = clearedValue(cache, station, type, unitAddress(address, i));
            if (present(r, p, p + 1))
                setBytes(e, r, {p + 1, p});
        }
        break;
    case TypeInt32:
    case TypeInt32W:
        // Two big-endian words, the low word first.
        for (int i = 0; i < nbytes / 4; ++i) {
            const qint64 p = off + 4 * qint64(i);
            RegInfo &e = clearedValue(cache, station, type, unitAddress(address, 2 * i));
            if (present(r, p, p + 3))
                setBytes(e, r, {p + 1, p, p + 3, p + 2});
        }
        break;
    case TypeFloat:
        for (int i = 0; i < nbytes / 4; ++i) {
            const qint64 p = off + 4 * qint64(i);
            RegInfo &e = clearedValue(cache, station, type, unitAddress(address, 2 * i));
            if (present(r, p, p + 3)) {
                const quint16 w1 = quint16(byteAt(r, p) << 8 | byteAt(r, p + 1));
                const quint16 w2 = quint16(byteAt(r, p + 2) << 8 | byteAt(r, p + 3));
                setFloat(e, partsToFloat(w1, w2));
            }
        }
        break;
    default: break;
    }
}

} // namespace Cache
