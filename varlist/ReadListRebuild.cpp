#include "ReadListRebuild.h"

#include "../driver/AddressParser.h"
#include "VarLists.h"

#include <QSet>

namespace VarList {

namespace {

// What makes two word entries the same cyclic read.
struct WordReadKey
{
    int stationNo;
    int dataType;
    int count;
    int regAddr;
};

bool operator==(const WordReadKey &a, const WordReadKey &b)
{
    return a.stationNo == b.stationNo && a.dataType == b.dataType
        && a.count == b.count && a.regAddr == b.regAddr;
}

uint qHash(const WordReadKey &key)
{
    uint h = uint(key.stationNo);
    h = h * 31u + uint(key.dataType);
    h = h * 31u + uint(key.count);
    h = h * 31u + uint(key.regAddr);
    return h;
}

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
    QSet<WordReadKey> wordReads;
    wordReads.reserve(definitions.size());
    readList.reserve(definitions.size());

    for (int i = 0; i < definitions.size(); ++i) {
        const VarDefInfo *def = definitions.at(i);
        if (!def)
            continue;
        const int regAddr = Address::parse(def->dataType, def->addrText);
        if (regAddr < 0)
            continue;
        const VarInfo entry = readEntry(*def, regAddr, com, variant, linkId);
        if (entry.dataType == 0) {
            if (bitStations.contains(entry.stationNo))
                continue;
            bitStations.insert(entry.stationNo);
        } else {
            const WordReadKey key = { entry.stationNo, entry.dataType, entry.count, entry.regAddr };
            if (wordReads.contains(key))
                continue;
            wordReads.insert(key);
        }
        appendRead(readList, entry);
    }
    return readList.size();
}

} // namespace VarList
