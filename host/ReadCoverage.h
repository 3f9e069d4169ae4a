// What a read really fetched, so that only values that were read are shown as
// read: a word read fetches one value (the driver sends no count), so a
// variable of several values gets one cyclic read per value; a bit read's
// frame carries one group of status bits, and only those bits were read.
#ifndef CORVALIN_HOST_READCOVERAGE_H
#define CORVALIN_HOST_READCOVERAGE_H

#include "VarFile.h"

#include <QList>
#include <QString>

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

// The values a read exchange (station, type and address of the request, the
// frame of it) fetches, among the variables at their stations.
QList<CoveredValue> coveredValues(const QList<PollVar> &vars, const QList<int> &stations, int variant, int stationNo,
                                  int dataType, int regAddr, int frameIndex);

#endif
