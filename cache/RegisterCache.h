// The register cache: the last known value of every (station, type, address)
// the driver has read, written or been asked about. Not locked here: the
// driver's cache lock guards every call.
#ifndef CORVALIN_REGISTERCACHE_H
#define CORVALIN_REGISTERCACHE_H

#include <QByteArray>

#include <deque>
#include <vector>

struct VarInfo;

// One cache entry. The value is in cache order (little-endian).
struct RegInfo
{
    int stationNo;
    int dataType;
    int regAddr;
    QByteArray value;
};

class RegisterCache
{
public:
    RegisterCache();
    ~RegisterCache();
    RegisterCache(const RegisterCache &) = delete;
    RegisterCache &operator=(const RegisterCache &) = delete;

    // Index of the entry with exactly these keys; a new entry (four zero
    // bytes) is appended when there is none.
    int findRegister(int stationNo, int dataType, int regAddr);
    // The entry at a position from findRegister (null outside the cache).
    RegInfo *registerAt(int index);
    const RegInfo *registerAt(int index) const;
    int size() const;

    // Replaces the value of the entry for these keys, creating it if needed.
    void setValue(int stationNo, int dataType, int regAddr, const QByteArray &bytes);

private:
    static uint hashOf(int stationNo, int dataType, int regAddr);
    void insertSlot(int index);

    // Entries in creation order, in blocks: no heap node per entry, and an
    // entry stays where it is while others are added.
    std::deque<RegInfo> m_entries;
    // Open addressing over the entries: an entry's position or -1, at most
    // half the slots used, the slot count a power of two.
    std::vector<int> m_slots;
};

namespace Cache {

// Lays the value bytes of a write into the cache, unit by unit; units whose
// bytes are missing are skipped.
void storeWrite(RegisterCache &cache, const VarInfo &var);

} // namespace Cache

#endif
