#include "varlist/ReadListRebuild.h"

#include "corvalin/CorvalinApi.h"
#include "driver/AddressParser.h"
#include "varlist/VarLists.h"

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
    bool takenOrAdd(const QList<VarInfo> &list, const VarInfo &entry, int index)
    {
        const uint h = hash(entry);
        for (uint i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot &slot = m_data[i];
            if (slot.position == 0) {
                slot.hash = h;
                slot.position = index + 1;
                return false;
            }
            if (slot.hash == h && sameRead(list.at(slot.position - 1), entry))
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

    static bool sameRead(const VarInfo &a, const VarInfo &b)
    {
        return a.stationNo == b.stationNo && a.dataType == b.dataType && a.count == b.count && a.regAddr == b.regAddr;
    }

    // Mixes all four fields, so that neighbouring addresses and the other
    // fields spread over the table.
    static uint hash(const VarInfo &e)
    {
        uint h = uint(e.stationNo) * 0x9E3779B1u;
        h = (h ^ uint(e.dataType)) * 0x85EBCA77u;
        h = (h ^ uint(e.count)) * 0xC2B2AE3Du;
        h ^= uint(e.regAddr);
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        return h;
    }

    QVector<Slot> m_slots;
    Slot *m_data;
    uint m_mask;
};

VarInfo readEntry(const VarDefInfo &def, int regAddr, const ComInfo &com, int variant, int linkId)
{
    VarInfo entry;
    entry.ownerKind = 0;
    entry.ownerId = -1;
    entry.isWrite = 0;
    entry.variant = variant;
    entry.linkId = linkId;
    entry.resultCode = 0;
    entry.hostText = def.hostText;
    entry.addrText = def.addrText;
    entry.dataType = def.dataType;
    entry.regAddr = regAddr;
    entry.stationNo = com.multiStation != 0 ? int(def.stationNo) : com.stationNo;
    entry.count = def.count;
    entry.aux1 = 0;
    entry.aux2 = 0;
    return entry;
}

} // namespace

int rebuildReadList(QList<VarInfo> &readList, const QList<VarDefInfo *> &definitions, const ComInfo &com)
{
    readList.clear();
    if (definitions.isEmpty())
        return 0;
    const int variant = com.variant;
    const int linkId = com.linkId;

    // The reads taken so far, so that each definition is checked in constant
    // time instead of by a walk over the list built so far: one bit read per
    // station, one word read per station, type, count and address.
    QSet<int> bitStations;
    WordReadIndex wordReads(definitions.size());
    readList.reserve(definitions.size());

    for (int i = 0; i < definitions.size(); ++i) {
        const VarDefInfo *def = definitions.at(i);
        if (!def)
            continue;
        const int regAddr = Address::parse(def->dataType, def->addrText);
        if (regAddr < 0)
            continue;
        const VarInfo entry = readEntry(*def, regAddr, com, variant, linkId);
        if (entry.dataType == TypeBit) {
            if (bitStations.contains(entry.stationNo))
                continue;
            bitStations.insert(entry.stationNo);
        } else if (wordReads.takenOrAdd(readList, entry, readList.size())) {
            continue;
        }
        appendRead(readList, entry);
    }
    return readList.size();
}

} // namespace VarList
