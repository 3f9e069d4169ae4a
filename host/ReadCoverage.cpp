#include "ReadCoverage.h"

int valueCount(const PollVar &var)
{
    return var.dataType == 0 ? var.count : qMax(1, var.count / unitsPerValue(var.dataType));
}

QList<ReadUnit> readUnits(const PollVar &var)
{
    QList<ReadUnit> units;
    const int n = valueCount(var);
    if (var.dataType == 0 || n == 1) {
        units.append(ReadUnit{ var.addrText, var.count, var.regAddr });
        return units;
    }
    const int step = unitsPerValue(var.dataType);
    for (int i = 0; i < n; ++i) {
        const int address = var.regAddr + i * step;
        units.append(ReadUnit{ QString::number(address, 16).toUpper(), step, address });
    }
    return units;
}

QList<int> statusBitsOfFrame(int variant, int frameIndex)
{
    // The status word of the first frame; variant B reads only that one.
    if (frameIndex == 0)
        return { 36, 37, 38, 39, 25, 28, 29, 30, 31 };
    if (variant != 0)
        return {};
    switch (frameIndex) {
    case 1: return { 2 };
    case 2: return { 12 };
    case 3: return { 16 };
    case 4: return { 24 };
    default: return {};
    }
}

QList<CoveredValue> coveredValues(const QList<PollVar> &vars, const QList<int> &stations, int variant, int stationNo,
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
                    found.append(CoveredValue{ v, i });
            }
            continue;
        }
        if (var.dataType != dataType)
            continue;
        const int step = unitsPerValue(dataType);
        const int offset = regAddr - var.regAddr;
        if (offset >= 0 && offset % step == 0 && offset / step < valueCount(var))
            found.append(CoveredValue{ v, offset / step });
    }
    return found;
}
