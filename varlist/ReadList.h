// The cyclic read list: its entries in turn order, the next one first. The
// entries lie in one block and a served entry stays where it is: a cursor
// marks the one whose turn is next. An entry whose words other than its
// texts, type, address, station and count are those the list shares (every
// rebuilt entry) is kept in that compact form; any other is kept whole
// beside it. Seen from outside it is a list of VarInfo records.
#ifndef CORVALIN_READLIST_H
#define CORVALIN_READLIST_H

#include <vector>

#include "corvalin/HostRecords.h"

namespace VarList {

class ReadList
{
public:
    ReadList();

    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    // The entry whose turn is i-th from now (0: the next one).
    VarInfo at(int i) const;
    VarInfo first() const { return at(0); }
    // Every entry, the next one first.
    QList<VarInfo> toList() const;

    // Copies the next entry's words into out without a temporary record.
    void headInto(VarInfo &out) const;

    // var's turn comes after every entry now in the list.
    void append(const VarInfo &var);
    // The next entry's turn is over: it goes behind all the others.
    void rotate();
    void clear();

    // A rebuild: restart() begins it, making ownerKind 0, ownerId -1, the
    // variant and the link identifier (every other word 0) the words entries
    // share, with room for expected entries; appendShared() adds the entries
    // in order, each over the old entry in its place, so that a text both
    // lists share is neither released nor taken again; finishRebuild()
    // drops what is left of the old list. Nothing else may touch the list
    // between.
    void restart(int variant, int linkId, int expected);
    void appendShared(const QString &hostText, const QString &addrText, int dataType, int regAddr, int stationNo,
                      int count);
    void finishRebuild();
    int rebuilt() const { return m_fill; } // entries appended since restart()
    // Whether the entry at position was made by a rebuild from these very
    // texts (the same shared strings) with these words; keepEntry() then
    // takes it as it is, as appendShared() would write it. The entries one
    // rebuild made are distinct reads, and no others are made by one.
    bool sameEntry(int position, const QString &hostText, const QString &addrText, int dataType, int stationNo,
                   int count) const
    {
        if (size_t(position) >= m_entries.size())
            return false;
        const Entry &old = m_entries[size_t(position)];
        return old.whole == Parsed && old.dataType == dataType && old.stationNo == stationNo && old.count == count
            && old.addrText.isSharedWith(addrText) && old.hostText.isSharedWith(hostText);
    }
    void keepEntry() { ++m_fill; }
    // Whether the entry at position was made by a rebuild from this very
    // text (the same shared string, which therefore still holds what it held
    // then) for this type; if so *regAddr is the address it was parsed to,
    // and the text need not be parsed again.
    bool knownAddress(int position, const QString &addrText, int dataType, int *regAddr) const
    {
        if (size_t(position) >= m_entries.size())
            return false;
        const Entry &old = m_entries[size_t(position)];
        if (old.whole != Parsed || old.dataType != dataType || !old.addrText.isSharedWith(addrText))
            return false;
        *regAddr = old.regAddr;
        return true;
    }

    // The station, type, address and count of the index-th entry appended
    // since restart() (during a rebuild).
    int stationAt(int index) const { return m_entries[size_t(index)].stationNo; }
    int dataTypeAt(int index) const { return m_entries[size_t(index)].dataType; }
    int regAddrAt(int index) const { return m_entries[size_t(index)].regAddr; }
    int countAt(int index) const { return m_entries[size_t(index)].count; }

private:
    struct Entry
    {
        QString hostText;
        QString addrText;
        int dataType;
        int regAddr;
        int stationNo;
        int count;
        int whole; // index of the record in m_whole, or Parsed or Appended
    };
    enum {
        Parsed = -1,  // the shared words; made by a rebuild, regAddr parsed from addrText
        Appended = -2 // the shared words; appended with its own address
    };
    // The words compact entries share.
    struct Shared
    {
        int ownerKind;
        int ownerId;
        int isWrite;
        int variant;
        int linkId;
        int resultCode;
        int aux1;
        int aux2;
    };

    bool fitsShared(const VarInfo &var) const;
    void entryInto(const Entry &entry, VarInfo &out) const;
    const Entry &entryAt(int i) const;

    std::vector<Entry> m_entries; // in turn order from m_cursor, wrapping round
    std::vector<VarInfo> m_whole;
    Shared m_shared;
    int m_cursor;
    int m_fill; // entries appended by the rebuild in progress
};

} // namespace VarList

#endif
