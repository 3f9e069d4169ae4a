#include "ReadCoverage.h"

#include <algorithm>

int valueCount(const PollVar &var)
{
    return var.dataType == 0 ? var.count : qMax(1, var.count / unitsPerValue(var.dataType));
}

QList<ReadUnit> readUnits(const PollVar &var)
{
    QList<ReadUnit> units;
    const int n = valueCount(var);
    if (var.dataType == 0 || n == 1) {
        units.append(ReadUnit{var.addrText, var.count, var.regAddr});
        return units;
    }
    const int step = unitsPerValue(var.dataType);
    for (int i = 0; i < n; ++i) {
        const int address = var.regAddr + i * step;
        units.append(ReadUnit{QString::number(address, 16).toUpper(), step, address});
    }
    return units;
}

QList<int> statusBitsOfFrame(int variant, int frameIndex)
{
    // The status word of the first frame; variant B reads only that one.
    if (frameIndex == 0)
        return {36, 37, 38, 39, 25, 28, 29, 30, 31};
    if (variant != 0)
        return {};
    switch (frameIndex) {
    case 1: return {2};
    case 2: return {12};
    case 3: return {16};
    case 4: return {24};
    default: return {};
    }
}

QList<CoveredValue> coveredValues(const PollVarList &vars, const QList<int> &stations, int variant, int stationNo,
                                  int dataType, int regAddr, int frameIndex)
{
    QList<CoveredValue> found;
    const QList<int> bits = dataType == 0 ? statusBitsOfFrame(variant, frameIndex) : QList<int>();
    for (int v = 0; v < vars.size(); ++v) {
        const PollVar &var = vars.at(v);
        if (stations.value(v) != stationNo || (var.dataType == 0) != (dataType == 0))
            continue;
        if (dataType == 0) {
            for (int i = 0; i < var.count; ++i) {
                if (bits.contains(var.regAddr + i))
                    found.append(CoveredValue{v, i});
            }
            continue;
        }
        if (var.dataType != dataType)
            continue;
        const int step = unitsPerValue(dataType);
        const int offset = regAddr - var.regAddr;
        if (offset >= 0 && offset % step == 0 && offset / step < valueCount(var))
            found.append(CoveredValue{v, offset / step});
    }
    return found;
}

// Keys: bit 40 tells bits from words, then the station, the word type and the
// unit's address (32 bits, as the scan compares them).
quint64 CoverageIndex::wordKey(int stationNo, int dataType, int regAddr)
{
    return (quint64(quint8(stationNo)) << 32 | quint64(quint8(dataType)) << 48 | quint32(regAddr));
}

quint64 CoverageIndex::bitKey(int stationNo, int bit)
{
    return quint64(1) << 56 | quint64(quint8(stationNo)) << 32 | quint32(bit);
}

CoverageIndex::CoverageIndex(const PollVarList &vars, const QList<int> &stations)
{
    for (int v = 0; v < vars.size(); ++v) {
        const PollVar &var = vars.at(v);
        const int stationNo = stations.value(v);
        // A station the lookup can never name (the scan compares the whole
        // number) is left out.
        if (stationNo < 0 || stationNo > 255)
            continue;
        if (var.dataType == 0) {
            for (int i = 0; i < var.count; ++i)
                slots_.push_back(Slot{bitKey(stationNo, var.regAddr + i), v, i});
            continue;
        }
        if (var.dataType < 0)
            continue;
        const int step = unitsPerValue(var.dataType);
        const int n = valueCount(var);
        for (int k = 0; k < n; ++k)
            slots_.push_back(Slot{wordKey(stationNo, var.dataType, int(uint(var.regAddr) + uint(k * step))), v, k});
    }
    std::sort(slots_.begin(), slots_.end());
}

void CoverageIndex::collect(quint64 key, QVector<CoveredValue> *into) const
{
    // A pass over the cyclic reads mostly asks in the index's order: the
    // slot after the last lookup's is tried before the search.
    const Slot probe(key, -1, 0);
    auto it = slots_.begin() + std::ptrdiff_t(next_);
    const bool first = next_ < slots_.size() && it->sameUnit(probe) && (next_ == 0 || !(it - 1)->sameUnit(probe));
    if (!first)
        it = std::lower_bound(slots_.begin(), slots_.end(), probe);
    for (; it != slots_.end() && it->sameUnit(probe); ++it)
        into->append(CoveredValue{it->var, it->element});
    next_ = std::size_t(it - slots_.begin());
}

QList<CoveredValue> CoverageIndex::covered(int variant, int stationNo, int dataType, int regAddr, int frameIndex) const
{
    QVector<CoveredValue> found;
    covered(variant, stationNo, dataType, regAddr, frameIndex, &found);
    return found.toList();
}

void CoverageIndex::covered(int variant, int stationNo, int dataType, int regAddr, int frameIndex,
                            QVector<CoveredValue> *into) const
{
    into->clear();
    if (stationNo < 0 || stationNo > 255)
        return;
    if (dataType != 0) {
        if (dataType > 0 && dataType <= 255)
            collect(wordKey(stationNo, dataType, regAddr), into);
        return;
    }
    // The scan lists a variable's bits in its own order, variable by variable.
    for (int bit : statusBitsOfFrame(variant, frameIndex))
        collect(bitKey(stationNo, bit), into);
    std::sort(into->begin(), into->end(), [](const CoveredValue &a, const CoveredValue &b) {
        return a.var != b.var ? a.var < b.var : a.element < b.element;
    });
}
