// The register cache: the last known value of every (station, type, address)
// the driver has read, written or been asked about. Not locked here: the
// driver's cache lock guards every call.
#ifndef CORVALIN_REGISTERCACHE_H
#define CORVALIN_REGISTERCACHE_H

#include <QByteArray>

#include <cstring>
#include <memory>
#include <vector>

struct VarInfo;

// One cache entry. The value is in cache order (little-endian) and lives in
// the entry itself: no value is wider than a 32-bit register. Packed, so an
// entry takes 17 bytes, not 20; the cache holds one per register it has seen.
#pragma pack(push, 1)
struct RegInfo
{
    enum {
        MaxValue = 4
    };

    int stationNo;
    int dataType;
    int regAddr;
    char bytes[MaxValue];
    quint8 size; // the value's bytes in use, 0 to MaxValue

    QByteArray value() const { return QByteArray(bytes, size); }
    bool hasKeys(int station, int type, int addr) const
    {
        return regAddr == addr && stationNo == station && dataType == type;
    }
    // Keeps the first MaxValue bytes of a longer value: no reader takes more.
    // Inline, so that the decoder's fixed sizes copy without a call.
    void setValue(const char *data, int n)
    {
        size = quint8(n < 0 ? 0 : n > MaxValue ? MaxValue : n);
        if (size > 0)
            std::memcpy(bytes, data, size);
    }
};
#pragma pack(pop)

class RegisterCache
{
public:
    RegisterCache();
    ~RegisterCache();
    RegisterCache(const RegisterCache &) = delete;
    RegisterCache &operator=(const RegisterCache &) = delete;

    // Index of the entry with exactly these keys; a new entry (four zero
    // bytes) is appended when there is none.
    int findRegister(int stationNo, int dataType, int regAddr)
    {
        // Entries are only ever appended and keys are unique, so the index
        // gives the same position as a scan for the first match in creation
        // order. Inline: the host's reads and every reply come here.
        // A poll walks its list in the order the entries were made, and the
        // host reads a value back just after its reply stored it: the entry
        // after the last one found is tried first, then that one again, each
        // next to the last in memory instead of a table slot far away.
        if (m_next < m_size) {
            const RegInfo &e = at(m_next);
            if (e.hasKeys(stationNo, dataType, regAddr))
                return m_next++;
        }
        if (m_next > 0) {
            const RegInfo &e = at(m_next - 1);
            if (e.hasKeys(stationNo, dataType, regAddr))
                return m_next - 1;
        }
        if (!m_slots.empty()) {
            const size_t mask = m_slots.size() - 1;
            for (size_t slot = hashOf(stationNo, dataType, regAddr) & mask; m_slots[slot] >= 0;
                 slot = (slot + 1) & mask) {
                const RegInfo &e = at(m_slots[slot]);
                if (e.hasKeys(stationNo, dataType, regAddr)) {
                    m_next = m_slots[slot] + 1;
                    return m_slots[slot];
                }
            }
        }
        m_next = m_size + 1;
        return append(stationNo, dataType, regAddr);
    }
    // The entry for these keys, appended as findRegister does when needed.
    // It stays where it is while others are added.
    RegInfo &entry(int stationNo, int dataType, int regAddr) { return at(findRegister(stationNo, dataType, regAddr)); }
    // The entry at a position from findRegister (null outside the cache).
    RegInfo *registerAt(int index) { return index >= 0 && index < m_size ? &at(index) : nullptr; }
    const RegInfo *registerAt(int index) const { return index >= 0 && index < m_size ? &at(index) : nullptr; }
    int size() const { return m_size; }

    // Replaces the value of the entry for these keys, creating it if needed.
    void setValue(int stationNo, int dataType, int regAddr, const QByteArray &bytes);

private:
    // Entries live in blocks of a fixed size that never move: adding one
    // neither copies the others nor moves them.
    enum {
        BlockShift = 10,
        BlockSize = 1 << BlockShift
    };

    static uint hashOf(int stationNo, int dataType, int regAddr)
    {
        // Keys are small integers that differ in any of the three fields; mix
        // them so that neighbouring addresses of one station spread well.
        uint h = uint(stationNo) * 0x9E3779B1u;
        h = (h ^ uint(dataType)) * 0x85EBCA77u;
        h = (h ^ uint(regAddr)) * 0xC2B2AE3Du;
        return h ^ (h >> 15);
    }
    RegInfo &at(int index) { return m_blocks[size_t(index) >> BlockShift][size_t(index) & (BlockSize - 1)]; }
    const RegInfo &at(int index) const
    {
        return m_blocks[size_t(index) >> BlockShift][size_t(index) & (BlockSize - 1)];
    }
    int append(int stationNo, int dataType, int regAddr);
    void insertSlot(int index);

    std::vector<std::unique_ptr<RegInfo[]>> m_blocks;
    int m_size = 0;
    // Open addressing over the entries: an entry's position or -1, at most
    // half the slots used, the slot count a power of two.
    std::vector<int> m_slots;
    int m_next = 0; // the entry after the last one found
};

namespace Cache {

// Lays the value bytes of a write into the cache, unit by unit; units whose
// bytes are missing are skipped.
void storeWrite(RegisterCache &cache, const VarInfo &var);

} // namespace Cache

#endif
