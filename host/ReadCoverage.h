// What a read really fetched, so that only values that were read are shown as
// read: a word read fetches one value (the driver sends no count), so a
// variable of several values gets one cyclic read per value; a bit read's
// frame carries one group of status bits, and only those bits were read.
#ifndef CORVALIN_HOST_READCOVERAGE_H
#define CORVALIN_HOST_READCOVERAGE_H

#include "VarFile.h"

#include <QList>
#include <QString>
#include <QVector>

#include <vector>

// Values a variable holds: bits for a bit variable, else count / units per value.
int valueCount(const PollVar &var);

// The cyclic reads that fetch every value of a word variable: address text
// and count of each (the variable itself for bits and for single values).
struct ReadUnit
{
    QString addrText;
    int count = 1;
    int regAddr = 0;
};
QList<ReadUnit> readUnits(const PollVar &var);

// The status bit numbers that the frame (0-based) of a bit read carries.
QList<int> statusBitsOfFrame(int variant, int frameIndex);

// One value of one variable.
struct CoveredValue
{
    int var = 0;
    int element = 0;
    bool operator==(const CoveredValue &o) const { return var == o.var && element == o.element; }
};
Q_DECLARE_TYPEINFO(CoveredValue, Q_PRIMITIVE_TYPE);

// The values a read exchange (station, type and address of the request, the
// frame of it) fetches, among the variables at their stations.
QList<CoveredValue> coveredValues(const PollVarList &vars, const QList<int> &stations, int variant, int stationNo,
                                  int dataType, int regAddr, int frameIndex);

// The same answers as coveredValues, in the same order, from an index made
// once: a lookup costs the same with ten variables or with 100,000.
class CoverageIndex
{
public:
    CoverageIndex() = default;
    CoverageIndex(const PollVarList &vars, const QList<int> &stations);

    QList<CoveredValue> covered(int variant, int stationNo, int dataType, int regAddr, int frameIndex) const;
    // The same into a vector the caller keeps (cleared first): the poll loop
    // asks on every exchange and allocates nothing once it has grown.
    void covered(int variant, int stationNo, int dataType, int regAddr, int frameIndex,
                 QVector<CoveredValue> *into) const;

private:
    // One value of one variable under the unit it sits at: word values under
    // (station, type, register), bits under (station, bit number).
    // 12 bytes: the unit's station and word type (a bit's is 0, a word's
    // never is) beside its register or bit number. A variable sits at a unit
    // once at most, so the variable alone orders those of one unit.
    struct Slot
    {
        quint32 low;
        quint16 high;
        quint16 element;
        int var;
        Slot(quint64 key, int v, int e)
            : low(quint32(key))
            , high(quint16((key >> 32 & 0xFF) | (key >> 40 & 0xFF00)))
            , element(quint16(e))
            , var(v)
        {}
        bool sameUnit(const Slot &o) const { return low == o.low && high == o.high; }
        bool operator<(const Slot &o) const
        {
            return high != o.high ? high < o.high : (low != o.low ? low < o.low : var < o.var);
        }
    };
    static quint64 wordKey(int stationNo, int dataType, int regAddr);
    static quint64 bitKey(int stationNo, int bit);
    void collect(quint64 key, QVector<CoveredValue> *into) const;

    std::vector<Slot> slots_;      // sorted by key, then variable, then element
    mutable std::size_t next_ = 0; // the slot after the last lookup's
};

#endif
