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

    // Empties the list and makes ownerKind 0, ownerId -1, the variant and the
    // link identifier (every other word 0) the words entries share, as a
    // rebuild makes them; room for expected entries is taken at once.
    void restart(int variant, int linkId, int expected);
    // Appends a compact entry with the shared words. The caller knows the
    // list was restarted.
    void appendShared(const QString &hostText, const QString &addrText, int dataType, int regAddr, int stationNo,
                      int count);

    // The station, type, address and count of the entry at position index in
    // the order of appending since the last restart (rebuilds only).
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
        int whole; // index of the record in m_whole; -1: the shared words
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
};

} // namespace VarList

#endif
