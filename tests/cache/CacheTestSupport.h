// Small builders shared by the cache tests: frame records and byte arrays.
#ifndef CORVALIN_CACHETESTSUPPORT_H
#define CORVALIN_CACHETESTSUPPORT_H

#include <initializer_list>
#include <ostream>
#include <vector>

#include "cache/RegisterCache.h"
#include "corvalin/HostRecords.h"

namespace CacheTest {

inline QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// A frame record as the builders leave it, with only the fields the reply
// checks and the decoder read.
inline FrameInfo frameFor(int isWrite, int dataType, int stationNo, int regAddr, int replyLen, int dataOffset,
                          int dataLen)
{
    FrameInfo frame = FrameInfo();
    frame.var.isWrite = isWrite;
    frame.var.dataType = dataType;
    frame.var.stationNo = stationNo;
    frame.var.regAddr = regAddr;
    frame.replyLen = replyLen;
    frame.dataOffset = dataOffset;
    frame.dataLen = dataLen;
    return frame;
}

// One cache entry by value, so a whole cache can be compared in one go.
struct Entry
{
    int stationNo;
    int dataType;
    int regAddr;
    QByteArray value;
    bool operator==(const Entry &o) const
    {
        return stationNo == o.stationNo && dataType == o.dataType && regAddr == o.regAddr && value == o.value;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << "(" << e.stationNo << ", " << e.dataType << ", 0x" << std::hex << e.regAddr << std::dec << ": "
              << e.value.toHex().constData() << ")";
}

// The entries of the cache in creation order.
inline std::vector<Entry> snapshot(const RegisterCache &cache)
{
    std::vector<Entry> out;
    for (int i = 0; i < cache.size(); ++i) {
        const RegInfo *r = cache.registerAt(i);
        out.push_back(Entry{r->stationNo, r->dataType, r->regAddr, r->value()});
    }
    return out;
}

} // namespace CacheTest

#endif
