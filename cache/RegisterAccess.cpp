#include "cache/RegisterAccess.h"

#include "cache/RegisterCache.h"
#include "protocol/DataTypes.h"

#include <cstring>

namespace {

// Copies size bytes of the entry for these keys to out; an entry holding
// fewer bytes than its type needs reads as zeros.
void copyValue(RegisterCache &cache, int stationNo, int dataType, int regAddr, int size, char *out)
{
    const RegInfo &e = cache.entry(stationNo, dataType, regAddr);
    if (e.size >= size)
        memcpy(out, e.bytes, size_t(size));
    else
        memset(out, 0, size_t(size));
}

} // namespace

namespace Cache {

using Protocol::unitAddress;

void readRegisters(RegisterCache &cache, int dataType, int stationNo, int regAddr, int count, QByteArray &out)
{
    int values = 0; // values to copy, size bytes each
    int size = 0;
    switch (dataType) {
    case TypeBit:
        size = 1;
        values = count;
        break;
    case TypeInt16:
    case TypeInt16W:
        size = 2;
        values = count;
        break;
    case TypeInt32:
    case TypeInt32W:
    case TypeFloat:
        size = 4;
        values = count / 2;
        break;
    default: return;
    }
    if (values <= 0)
        return;
    // Every position up to the last value is written, so growing the array
    // first leaves what writing it position by position would.
    const int bytes = values * size;
    if (out.size() < bytes)
        out.resize(bytes);
    char *const d = out.data();
    const int step = size == 4 ? 2 : 1; // a 32-bit value spans two registers
    for (int i = 0; i < values; ++i)
        copyValue(cache, stationNo, dataType, unitAddress(regAddr, step * qint64(i)), size, d + size * i);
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
