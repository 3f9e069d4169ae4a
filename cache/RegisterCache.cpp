#include "cache/RegisterCache.h"

#include "corvalin/HostRecords.h"
#include "protocol/DataTypes.h"

uint qHash(const RegisterCache::Key &key)
{
    // Keys are small integers that differ in any of the three fields; mix
    // them so that neighbouring addresses of one station spread well.
    uint h = uint(key.stationNo) * 0x9E3779B1u;
    h = (h ^ uint(key.dataType)) * 0x85EBCA77u;
    return h ^ uint(key.regAddr);
}

RegisterCache::RegisterCache()
{
}

RegisterCache::~RegisterCache()
{
    qDeleteAll(m_entries);
}

int RegisterCache::findRegister(int stationNo, int dataType, int regAddr)
{
    const Key key = {stationNo, dataType, regAddr};
    // Entries are only ever appended and keys are unique, so the index gives
    // the same position as a scan for the first match in creation order.
    QHash<Key, int>::const_iterator found = m_index.constFind(key);
    if (found != m_index.constEnd())
        return found.value();

    RegInfo *entry = new RegInfo;
    entry->stationNo = stationNo;
    entry->dataType = dataType;
    entry->regAddr = regAddr;
    entry->value = QByteArray(4, '\0');
    m_entries.append(entry);
    const int index = m_entries.size() - 1;
    m_index.insert(key, index);
    return index;
}

RegInfo *RegisterCache::registerAt(int index)
{
    return m_entries.value(index, nullptr);
}

const RegInfo *RegisterCache::registerAt(int index) const
{
    return m_entries.value(index, nullptr);
}

int RegisterCache::size() const
{
    return m_entries.size();
}

void RegisterCache::setValue(int stationNo, int dataType, int regAddr, const QByteArray &bytes)
{
    m_entries.at(findRegister(stationNo, dataType, regAddr))->value = bytes;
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
    default:
        break;
    }
}

} // namespace Cache
