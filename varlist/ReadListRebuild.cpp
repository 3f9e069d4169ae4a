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
// definitions makes no allocation per definition, and of four bytes a slot,
// so that a large one still mostly fits in the processor's cache. A slot
// holds the position of its entry in the read list plus one (0 is a free
// slot) in its low bits and as many bits of the key's hash as the rest of
// the word leaves; the entry itself holds the key.
class WordReadIndex
{
public:
    explicit WordReadIndex(int expected)
    {
        // At most half full, so that a probe ends after a slot or two.
        m_capacity = uint(qMin(qint64(2) * expected + 16, qint64(1) << 29));
        m_slots.fill(0u, int(m_capacity));
        m_data = m_slots.data();
        m_positionBits = 1;
        while (m_positionBits < 31 && (quint64(1) << m_positionBits) <= quint64(expected))
            ++m_positionBits;
        m_positionMask = (1u << m_positionBits) - 1u;
    }
    WordReadIndex(const WordReadIndex &) = delete;
    WordReadIndex &operator=(const WordReadIndex &) = delete;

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

    // Reads the first slot of a lookup of h, for nothing but to have it in
    // the cache: loads that do not wait for each other overlap, so a batch
    // of them costs about one trip to memory instead of one each.
    uint touch(uint h) const { return m_data[home(h)]; }

    // Whether list already holds an entry with this key (h its hash) among
    // its first index entries; if not, notes that it is at position index.
    bool takenOrAdd(const ReadList &list, uint h, int stationNo, int dataType, int count, int regAddr, int index)
    {
        const uint tag = h & ~m_positionMask; // the hash bits a slot keeps
        for (uint i = home(h);;) {
            uint &slot = m_data[i];
            if (slot == 0) {
                slot = tag | uint(index + 1);
                return false;
            }
            const int at = int(slot & m_positionMask) - 1;
            if ((slot & ~m_positionMask) == tag && list.regAddrAt(at) == regAddr && list.stationAt(at) == stationNo
                && list.dataTypeAt(at) == dataType && list.countAt(at) == count)
                return true;
            if (++i == m_capacity)
                i = 0;
        }
    }

private:
    // The first slot for h: the hash scaled to the table, not masked, so
    // that the table needs no power-of-two size. It takes the high bits,
    // the tag the high bits as well: both are well mixed.
    uint home(uint h) const { return uint((quint64(h) * m_capacity) >> 32); }

    QVector<uint> m_slots;
    uint *m_data;
    uint m_capacity;
    int m_positionBits; // enough for every position plus one
    uint m_positionMask;
};

// A valid definition of a batch, ready to be checked and taken.
struct Candidate
{
    const VarDefInfo *def;
    int regAddr;
    int stationNo;
    uint hash; // of the word read key (computed for bits too, and not used)
};

// Takes the definitions from start on in the host's order, after the
// entries taken so far (distinct reads), first occurrence of each read kept,
// in batches: first the valid definitions of a batch with their keys, the
// index slots they will look at loaded together (see touch), then each
// checked and taken. An entry is written over the old entry in its place;
// when that one was made from the very same address text, the text is not
// parsed again.
void takeRest(ReadList &readList, const QList<VarDefInfo *> &definitions, int start, const ComInfo &com)
{
    // One bit read per station, one word read per station, type, count and
    // address; the entries taken so far first.
    QSet<int> bitStations;
    WordReadIndex wordReads(definitions.size());
    for (int p = 0; p < readList.rebuilt(); ++p) {
        const int stationNo = readList.stationAt(p);
        const int dataType = readList.dataTypeAt(p);
        const int count = readList.countAt(p);
        const int regAddr = readList.regAddrAt(p);
        if (dataType == TypeBit)
            bitStations.insert(stationNo);
        else
            wordReads.takenOrAdd(readList, WordReadIndex::hash(stationNo, dataType, count, regAddr), stationNo,
                                 dataType, count, regAddr, p);
    }
    const int Batch = 32;
    Candidate batch[Batch];
    uint touched = 0;
    for (int first = start; first < definitions.size(); first += Batch) {
        const int end = qMin(first + Batch, definitions.size());
        int valid = 0;
        for (int i = first; i < end; ++i) {
            const VarDefInfo *def = definitions.at(i);
            if (!def)
                continue;
            Candidate &c = batch[valid];
            // Where it lands if no definition before it in the batch is a
            // repeat; elsewhere the check only fails and the text is parsed.
            if (!readList.knownAddress(readList.rebuilt() + valid, def->addrText, def->dataType, &c.regAddr)) {
                c.regAddr = Address::parse(def->dataType, def->addrText);
                if (c.regAddr < 0)
                    continue;
            }
            c.def = def;
            c.stationNo = com.multiStation != 0 ? int(def->stationNo) : com.stationNo;
            c.hash = WordReadIndex::hash(c.stationNo, def->dataType, def->count, c.regAddr);
            ++valid;
        }
        // A loop of nothing but independent loads, so that they all wait for
        // memory at the same time. A bit read's slot is loaded for nothing.
        for (int k = 0; k < valid; ++k)
            touched += wordReads.touch(batch[k].hash);
        for (int k = 0; k < valid; ++k) {
            const Candidate &c = batch[k];
            const int dataType = c.def->dataType;
            if (dataType == TypeBit) {
                if (bitStations.contains(c.stationNo))
                    continue;
                bitStations.insert(c.stationNo);
            } else if (wordReads.takenOrAdd(readList, c.hash, c.stationNo, dataType, c.def->count, c.regAddr,
                                            readList.rebuilt())) {
                continue;
            }
            readList.appendShared(c.def->hostText, c.def->addrText, dataType, c.regAddr, c.stationNo, c.def->count);
        }
    }
    volatile uint sink = touched; // the loads above must take place
    (void)sink;
}

// While the definitions are those the list was last rebuilt from, in the
// same places, its entries stay as they are: nothing is written, parsed or
// looked up (the entries of one rebuild are distinct reads). From the first
// that is not, the rest are taken one by one.
void takeDefinitions(ReadList &readList, const QList<VarDefInfo *> &definitions, const ComInfo &com)
{
    for (int i = 0; i < definitions.size(); ++i) {
        const VarDefInfo *def = definitions.at(i);
        if (!def)
            continue;
        const int stationNo = com.multiStation != 0 ? int(def->stationNo) : com.stationNo;
        if (!readList.sameEntry(readList.rebuilt(), def->hostText, def->addrText, def->dataType, stationNo,
                                def->count)) {
            takeRest(readList, definitions, i, com);
            return;
        }
        readList.keepEntry();
    }
}

} // namespace

int rebuildReadList(ReadList &readList, const QList<VarDefInfo *> &definitions, const ComInfo &com)
{
    if (definitions.isEmpty()) {
        readList.clear();
        return 0;
    }
    try {
        readList.restart(com.variant, com.linkId, definitions.size());
    } catch (...) {
        readList.clear();
        throw;
    }
    try {
        takeDefinitions(readList, definitions, com);
    } catch (...) {
        readList.finishRebuild(); // the reads taken so far
        throw;
    }
    readList.finishRebuild();
    return readList.size();
}

} // namespace VarList
