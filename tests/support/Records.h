// Building and comparing host records in tests, benchmarks and fuzzers: one
// builder for a variable, in one argument order (data type, address, station,
// count), and field-by-field equality that gtest can print.
#ifndef CORVALIN_TESTS_RECORDS_H
#define CORVALIN_TESTS_RECORDS_H

#include <ostream>

#include <QByteArray>
#include <QList>
#include <QString>

#include "corvalin/HostRecords.h"

namespace Records {

// A variable with these fields and every other one zero or empty. regAddr is
// the bit number of a bit variable.
inline VarInfo variable(int dataType, int regAddr, int stationNo = 1, int count = 1)
{
    VarInfo v = VarInfo();
    v.dataType = dataType;
    v.regAddr = regAddr;
    v.stationNo = stationNo;
    v.count = count;
    return v;
}

// A write of one value: isWrite 1, the value bytes in cache order, a count of
// two registers from type 4 on and for type 2 (the 32-bit and floating-point
// types, and the unknown ones above them), one otherwise.
inline VarInfo write(int dataType, int regAddr, const QByteArray &value, int stationNo = 1)
{
    const bool twoRegisters = dataType == 2 || dataType >= 4;
    VarInfo v = variable(dataType, regAddr, stationNo, twoRegisters ? 2 : 1);
    v.isWrite = 1;
    v.value = value;
    return v;
}

// The same variable for another requester.
inline VarInfo withOwner(VarInfo v, int ownerKind, int ownerId)
{
    v.ownerKind = ownerKind;
    v.ownerId = ownerId;
    return v;
}

// The address text a host gives for it: decimal bit numbers, hexadecimal
// register addresses.
inline VarInfo withAddressText(VarInfo v)
{
    v.addrText = v.dataType == 0 ? QString::number(v.regAddr) : QString::number(v.regAddr, 16);
    return v;
}

// Every field equal, texts and value bytes included.
inline bool sameRecord(const VarInfo &a, const VarInfo &b)
{
    return a.ownerKind == b.ownerKind && a.ownerId == b.ownerId && a.isWrite == b.isWrite && a.variant == b.variant
        && a.linkId == b.linkId && a.resultCode == b.resultCode && a.hostText == b.hostText && a.addrText == b.addrText
        && a.dataType == b.dataType && a.regAddr == b.regAddr && a.stationNo == b.stationNo && a.count == b.count
        && a.aux1 == b.aux1 && a.aux2 == b.aux2 && a.value == b.value;
}

inline bool sameList(const QList<VarInfo> &a, const QList<VarInfo> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!sameRecord(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

} // namespace Records

// For EXPECT_EQ on records and lists of them, and gtest's messages.
inline bool operator==(const VarInfo &a, const VarInfo &b)
{
    return Records::sameRecord(a, b);
}

inline void PrintTo(const VarInfo &v, std::ostream *os)
{
    *os << "{owner " << v.ownerKind << "/" << v.ownerId << " write " << v.isWrite << " variant " << v.variant
        << " link " << v.linkId << " result " << v.resultCode << " host \"" << v.hostText.toStdString() << "\" addr \""
        << v.addrText.toStdString() << "\" type " << v.dataType << " reg " << v.regAddr << " station " << v.stationNo
        << " count " << v.count << " aux " << v.aux1 << "/" << v.aux2 << " value " << v.value.toHex().constData()
        << "}";
}

#endif
