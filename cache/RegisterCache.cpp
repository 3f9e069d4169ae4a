#include "cache/RegisterCache.h"

#include <cstring>

#include "corvalin/HostRecords.h"
#include "protocol/DataTypes.h"

RegisterCache::RegisterCache() {}

RegisterCache::~RegisterCache() {}

void RegisterCache::insertSlot(int index)
{
    const RegInfo &e = at(index);
    const size_t mask = m_slots.size() - 1;
    size_t slot = hashOf(e.stationNo, e.dataType, e.regAddr) & mask;
    while (m_slots[slot] >= 0)
        slot = (slot + 1) & mask;
    m_slots[slot] = index;
}

int RegisterCache::append(int stationNo, int dataType, int regAddr)
{
    const int index = m_size;
    if ((size_t(index) >> BlockShift) == m_blocks.size())
        m_blocks.emplace_back(new RegInfo[BlockSize]);
    RegInfo &e = at(index);
    e.stationNo = stationNo;
    e.dataType = dataType;
    e.regAddr = regAddr;
    std::memset(e.bytes, 0, sizeof e.bytes);
    e.size = RegInfo::MaxValue;
    ++m_size;

    if (2 * size_t(m_size) > m_slots.size()) {
        m_slots.assign(qMax<size_t>(16, 2 * m_slots.size()), -1);
        for (int i = 0; i < m_size; ++i)
            insertSlot(i);
    } else {
        insertSlot(index);
    }
    return index;
}

void RegisterCache::setValue(int stationNo, int dataType, int regAddr, const QByteArray &bytes)
{
    entry(stationNo, dataType, regAddr).setValue(bytes.constData(), bytes.size());
}

namespace Cache {

using Protocol::unitAddress;

void storeWrite(RegisterCache &cache, const VarInfo &var)
{
    const QByteArray &v = var.value;
    const char *const d = v.constData();
    const int n = var.count;
    switch (var.dataType) {
    case TypeBit:
        for (int i = 0; i < n && i < v.size(); ++i)
            cache.entry(var.stationNo, TypeBit, unitAddress(var.regAddr, i)).setValue(d + i, 1);
        break;
    case TypeInt16:
    case TypeInt16W:
        for (int i = 0; i < n && qint64(2) * i + 1 < v.size(); ++i)
            cache.entry(var.stationNo, var.dataType, unitAddress(var.regAddr, i)).setValue(d + 2 * i, 2);
        break;
    case TypeInt32:
    case TypeInt32W:
    case TypeFloat:
        for (int i = 0; i < n / 2 && qint64(4) * i + 3 < v.size(); ++i)
            cache.entry(var.stationNo, var.dataType, unitAddress(var.regAddr, 2 * i)).setValue(d + 4 * i, 4);
        break;
    default: break;
    }
}

} // namespace Cache
