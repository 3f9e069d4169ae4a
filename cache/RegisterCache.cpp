#include "cache/RegisterCache.h"

#include "corvalin/HostRecords.h"
#include "protocol/DataTypes.h"

uint RegisterCache::hashOf(int stationNo, int dataType, int regAddr)
{
    // Keys are small integers that differ in any of the three fields; mix
    // them so that neighbouring addresses of one station spread well.
    uint h = uint(stationNo) * 0x9E3779B1u;
    h = (h ^ uint(dataType)) * 0x85EBCA77u;
    h = (h ^ uint(regAddr)) * 0xC2B2AE3Du;
    return h ^ (h >> 15);
}

RegisterCache::RegisterCache() {}

RegisterCache::~RegisterCache() {}

void RegisterCache::insertSlot(int index)
{
    const RegInfo &e = m_entries[size_t(index)];
    const size_t mask = m_slots.size() - 1;
    size_t slot = hashOf(e.stationNo, e.dataType, e.regAddr) & mask;
    while (m_slots[slot] >= 0)
        slot = (slot + 1) & mask;
    m_slots[slot] = index;
}

int RegisterCache::findRegister(int stationNo, int dataType, int regAddr)
{
    // Entries are only ever appended and keys are unique, so the index gives
    // the same position as a scan for the first match in creation order.
    if (!m_slots.empty()) {
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = hashOf(stationNo, dataType, regAddr) & mask; m_slots[slot] >= 0; slot = (slot + 1) & mask) {
            const RegInfo &e = m_entries[size_t(m_slots[slot])];
            if (e.regAddr == regAddr && e.stationNo == stationNo && e.dataType == dataType)
                return m_slots[slot];
        }
    }

    RegInfo entry;
    entry.stationNo = stationNo;
    entry.dataType = dataType;
    entry.regAddr = regAddr;
    entry.value = QByteArray(4, '\0');
    m_entries.push_back(entry);
    const int index = int(m_entries.size()) - 1;
    if (2 * m_entries.size() > m_slots.size()) {
        m_slots.assign(qMax<size_t>(16, 2 * m_slots.size()), -1);
        for (int i = 0; i <= index; ++i)
            insertSlot(i);
    } else {
        insertSlot(index);
    }
    return index;
}

RegInfo *RegisterCache::registerAt(int index)
{
    return index >= 0 && index < size() ? &m_entries[size_t(index)] : nullptr;
}

const RegInfo *RegisterCache::registerAt(int index) const
{
    return index >= 0 && index < size() ? &m_entries[size_t(index)] : nullptr;
}

int RegisterCache::size() const
{
    return int(m_entries.size());
}

void RegisterCache::setValue(int stationNo, int dataType, int regAddr, const QByteArray &bytes)
{
    m_entries[size_t(findRegister(stationNo, dataType, regAddr))].value = bytes;
}

namespace Cache {

using Protocol::unitAddress;

void storeWrite(RegisterCache &cache, const VarInfo &var)
{
    const QByteArray &v = var.value;
    const int n = var.count;
    switch (var.dataType) {
    case TypeBit:
        for (int i = 0; i < n && i < v.size(); ++i)
            cache.setValue(var.stationNo, TypeBit, unitAddress(var.regAddr, i), v.mid(i, 1));
        break;
    case TypeInt16:
    case TypeInt16W:
        for (int i = 0; i < n && qint64(2) * i + 1 < v.size(); ++i)
            cache.setValue(var.stationNo, var.dataType, unitAddress(var.regAddr, i), v.mid(2 * i, 2));
        break;
    case TypeInt32:
    case TypeInt32W:
    case TypeFloat:
        for (int i = 0; i < n / 2 && qint64(4) * i + 3 < v.size(); ++i)
            cache.setValue(var.stationNo, var.dataType, unitAddress(var.regAddr, 2 * i), v.mid(4 * i, 4));
        break;
    default: break;
    }
}

} // namespace Cache
