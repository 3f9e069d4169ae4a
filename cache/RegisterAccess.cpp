#include "cache/RegisterAccess.h"

#include "cache/RegisterCache.h"
#include "protocol/DataTypes.h"

#include <cstring>

namespace {

// Writes the host's array position by position from 0, so a position is
// never more than one past its end.
void put(QByteArray &out, int position, char byte)
{
    if (position < out.size())
        out[position] = byte;
    else
        out.append(byte);
}

// Copies size bytes of the entry for these keys to out at position; an entry
// holding fewer bytes than its type needs reads as zeros.
void copyValue(RegisterCache &cache, int stationNo, int dataType, int regAddr, int size, QByteArray &out, int position)
{
    const QByteArray &v = cache.registerAt(cache.findRegister(stationNo, dataType, regAddr))->value;
    const bool whole = v.size() >= size;
    for (int j = 0; j < size; ++j)
        put(out, position + j, whole ? v.at(j) : '\0');
}

} // namespace

namespace Cache {

using Protocol::unitAddress;

void readRegisters(RegisterCache &cache, int dataType, int stationNo, int regAddr, int count, QByteArray &out)
{
    switch (dataType) {
    case TypeBit:
        for (int i = 0; i < count; ++i)
            copyValue(cache, stationNo, TypeBit, unitAddress(regAddr, i), 1, out, i);
        break;
    case TypeInt16:
    case TypeInt16W:
        for (int i = 0; i < count; ++i)
            copyValue(cache, stationNo, dataType, unitAddress(regAddr, i), 2, out, 2 * i);
        break;
    case TypeInt32:
    case TypeInt32W:
    case TypeFloat:
        for (int i = 0; i < count / 2; ++i)
            copyValue(cache, stationNo, dataType, unitAddress(regAddr, 2 * qint64(i)), 4, out, 4 * i);
        break;
    default: break;
    }
}

int writeBlockCount(int count, int blockLen)
{
    if (count <= 0 || blockLen <= 0 || count > MaxUnits)
        return 0;
    return count / blockLen + (count % blockLen != 0 ? 1 : 0);
}

int writeBlockUnits(int count, int blockLen, int k)
{
    const int full = count / blockLen;
    return k < full ? blockLen : count % blockLen;
}

VarInfo writeBlock(const VarInfo &whole, int blockLen, int k)
{
    // Units never exceed MaxUnits here, so the byte count cannot overflow.
    const int units = writeBlockUnits(whole.count, blockLen, k);
    const qint64 first = 2 * qint64(k) * blockLen;
    // Two bytes per unit whatever the type; bytes the host did not give are
    // sent as zeros.
    QByteArray value(2 * units, '\0');
    const qint64 given = qBound(qint64(0), qint64(whole.value.size()) - first, qint64(value.size()));
    if (given > 0)
        memcpy(value.data(), whole.value.constData() + first, size_t(given));

    VarInfo block = whole;
    block.regAddr = unitAddress(whole.regAddr, qint64(k) * blockLen);
    block.count = units;
    block.value = value;
    return block;
}

} // namespace Cache
