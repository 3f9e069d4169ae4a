#include "varlist/ReadListRebuild.h"

#include "corvalin/CorvalinApi.h"
#include "driver/AddressParser.h"
#include "varlist/ReadList.h"

#include <QSet>
#include <QVector>

namespace VarList {

namespace {

// The word reads taken so far, by station, type, count and address: an
// open-addressing table in one allocation, so that a rebuild of many
// definitions makes no allocation per definition. A slot holds the key's
// hash and the position of its entry in the read list (plus one; 0 is a
// free slot); the entry itself holds the key.
class WordReadIndex
{
public:
    explicit WordReadIndex(int expected)
    {
        // At most half full, so that a probe ends after a slot or two.
        int capacity = 16;
        while (capacity < qint64(2) * expected && capacity < (1 << 29))
            capacity *= 2;
        m_slots.fill(Slot(), capacity);
        m_data = m_slots.data();
        m_mask = uint(capacity - 1);
    }
    WordReadIndex(const WordReadIndex &) = delete;
    WordReadIndex &operator=(const WordReadIndex &) = delete;

    // Whether list already holds an entry with entry's key; if not, notes
    // that it is about to be appended at position index.
    bool takenOrAdd(const ReadList &list, int stationNo, int dataType, int count, int regAddr, int index)
    {
        const uint h = hash(stationNo, dataType, count, regAddr);
        for (uint i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot &slot = m_data[i];
            if (slot.position == 0) {
                slot.hash = h;
                slot.position = index + 1;
                return false;
            }
            const int at = slot.position - 1;
            if (slot.hash == h && list.regAddrAt(at) == regAddr && list.stationAt(at) == stationNo
                && list.dataTypeAt(at) == dataType && list.countAt(at) == count)
                return true;
        }
    }

private:
    struct Slot
    {
        Slot() : hash(0), position(0) {}
        uint hash;
        int position;
    };

    // Mixes all four fields, so that neighbouring addresses and the other
    // fields spread over the table.
    static uint hash(int stationNo, int dataType, int count, int regAddr)
    {
        uint h = uint(stationNo) * 0x9E3779B1u;
        h = (h ^ uint(dataType)) * 0x85EBCA77u;
        h = (h ^ uint(count)) * 0xC2B2AE3Du;
        h ^= uint(regAddr);
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        return h;
    }

    QVector<Slot> m_slots;
    Slot *m_data;
    uint m_mask;
};

} // namespace

int rebuildReadList(ReadList &readList, const QList<VarDefInfo *> &definitions, const ComInfo &com)
{
    if (definitions.isEmpty()) {
        readList.clear();
        return 0;
    }
    readList.restart(com.variant, com.linkId, definitions.size());

    // The reads taken so far, so that each definition is checked in constant
    // time instead of by a walk over the list built so far: one bit read per
    // station, one word read per station, type, count and address.
    QSet<int> bitStations;
    WordReadIndex wordReads(definitions.size());

    for (int i = 0; i < definitions.size(); ++i) {
        const VarDefInfo *def = definitions.at(i);
        if (!def)
            continue;
        const int regAddr = Address::parse(def->dataType, def->addrText);
        if (regAddr < 0)
            continue;
        const int dataType = def->dataType;
        const int stationNo = com.multiStation != 0 ? int(def->stationNo) : com.stationNo;
        if (dataType == TypeBit) {
            if (bitStations.contains(stationNo))
                continue;
            bitStations.insert(stationNo);
        } else if (wordReads.takenOrAdd(readList, stationNo, dataType, def->count, regAddr, readList.size())) {
            continue;
        }
        readList.appendShared(def->hostText, def->addrText, dataType, regAddr, stationNo, def->count);
    }
    return readList.size();
}

} // namespace VarList
