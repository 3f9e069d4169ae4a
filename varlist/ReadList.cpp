#include "varlist/ReadList.h"

#include <algorithm>

namespace VarList {

ReadList::ReadList() : m_cursor(0), m_fill(0)
{
    m_shared = Shared();
    m_shared.ownerId = -1;
}

const ReadList::Entry &ReadList::entryAt(int i) const
{
    size_t k = size_t(m_cursor) + size_t(i);
    if (k >= m_entries.size())
        k -= m_entries.size();
    return m_entries[k];
}

VarInfo ReadList::at(int i) const
{
    VarInfo var;
    entryInto(entryAt(i), var);
    return var;
}

QList<VarInfo> ReadList::toList() const
{
    QList<VarInfo> list;
    list.reserve(size());
    for (int i = 0; i < size(); ++i)
        list.append(at(i));
    return list;
}

void ReadList::headInto(VarInfo &out) const
{
    entryInto(m_entries[size_t(m_cursor)], out);
}

void ReadList::entryInto(const Entry &entry, VarInfo &out) const
{
    if (entry.whole >= 0) {
        out = m_whole[size_t(entry.whole)];
        return;
    }
    out.ownerKind = m_shared.ownerKind;
    out.ownerId = m_shared.ownerId;
    out.isWrite = m_shared.isWrite;
    out.variant = m_shared.variant;
    out.linkId = m_shared.linkId;
    out.resultCode = m_shared.resultCode;
    out.hostText = entry.hostText;
    out.addrText = entry.addrText;
    out.dataType = entry.dataType;
    out.regAddr = entry.regAddr;
    out.stationNo = entry.stationNo;
    out.count = entry.count;
    out.aux1 = m_shared.aux1;
    out.aux2 = m_shared.aux2;
    out.value = QByteArray();
}

bool ReadList::fitsShared(const VarInfo &var) const
{
    return var.ownerKind == m_shared.ownerKind && var.ownerId == m_shared.ownerId && var.isWrite == m_shared.isWrite
        && var.variant == m_shared.variant && var.linkId == m_shared.linkId && var.resultCode == m_shared.resultCode
        && var.aux1 == m_shared.aux1 && var.aux2 == m_shared.aux2 && var.value.isNull();
}

void ReadList::append(const VarInfo &var)
{
    if (m_entries.empty()) {
        // The first entry sets the shared words, so that a list the host
        // fills entry by entry is compact too.
        m_whole.clear();
        m_shared.ownerKind = var.ownerKind;
        m_shared.ownerId = var.ownerId;
        m_shared.isWrite = var.isWrite;
        m_shared.variant = var.variant;
        m_shared.linkId = var.linkId;
        m_shared.resultCode = var.resultCode;
        m_shared.aux1 = var.aux1;
        m_shared.aux2 = var.aux2;
    }
    // The last in turn order is the one before the cursor: bring the next
    // entry to the front once, then every further append is at the end.
    if (m_cursor != 0) {
        std::rotate(m_entries.begin(), m_entries.begin() + m_cursor, m_entries.end());
        m_cursor = 0;
    }
    Entry entry;
    entry.dataType = var.dataType;
    entry.regAddr = var.regAddr;
    entry.stationNo = var.stationNo;
    entry.count = var.count;
    if (fitsShared(var)) {
        entry.hostText = var.hostText;
        entry.addrText = var.addrText;
        entry.whole = Appended;
    } else {
        entry.whole = int(m_whole.size());
        m_whole.push_back(var);
    }
    try {
        m_entries.push_back(entry);
    } catch (...) {
        if (entry.whole >= 0)
            m_whole.pop_back();
        throw;
    }
}

void ReadList::rotate()
{
    if (++m_cursor >= size())
        m_cursor = 0;
}

void ReadList::clear()
{
    m_entries.clear();
    m_whole.clear();
    m_cursor = 0;
    m_fill = 0;
}

void ReadList::restart(int variant, int linkId, int expected)
{
    m_whole.clear(); // the old entries are only overwritten or dropped from here on
    m_cursor = 0;
    m_fill = 0;
    m_shared = Shared();
    m_shared.ownerId = -1;
    m_shared.variant = variant;
    m_shared.linkId = linkId;
    // A list much larger than the one to come gives its memory back.
    if (m_entries.capacity() > 2 * size_t(expected) + 16)
        std::vector<Entry>().swap(m_entries);
    m_entries.reserve(size_t(expected));
}

void ReadList::appendShared(const QString &hostText, const QString &addrText, int dataType, int regAddr, int stationNo,
                            int count)
{
    if (size_t(m_fill) == m_entries.size())
        m_entries.push_back(Entry());
    // The same text as before (a rebuild of the same definitions) is not
    // touched: its reference count lies in the host's memory.
    Entry &entry = m_entries[size_t(m_fill)];
    if (!entry.hostText.isSharedWith(hostText))
        entry.hostText = hostText;
    if (!entry.addrText.isSharedWith(addrText))
        entry.addrText = addrText;
    entry.dataType = dataType;
    entry.regAddr = regAddr;
    entry.stationNo = stationNo;
    entry.count = count;
    entry.whole = Parsed;
    ++m_fill;
}

void ReadList::finishRebuild()
{
    m_entries.erase(m_entries.begin() + m_fill, m_entries.end());
    m_fill = 0;
}

} // namespace VarList
