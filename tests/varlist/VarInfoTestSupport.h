// Building and comparing list entries in the variable-list tests.
#ifndef CORVALIN_VARINFOTESTSUPPORT_H
#define CORVALIN_VARINFOTESTSUPPORT_H

#include "corvalin/HostRecords.h"

#include <gtest/gtest.h>

#include <ostream>

inline VarInfo makeVar(int stationNo, int dataType, int regAddr, int count)
{
    VarInfo var;
    var.ownerKind = 1;
    var.ownerId = 1;
    var.isWrite = 0;
    var.variant = 0;
    var.linkId = 0;
    var.resultCode = 0;
    var.dataType = dataType;
    var.regAddr = regAddr;
    var.stationNo = stationNo;
    var.count = count;
    var.aux1 = 0;
    var.aux2 = 0;
    return var;
}

inline bool operator==(const VarInfo &a, const VarInfo &b)
{
    return a.ownerKind == b.ownerKind && a.ownerId == b.ownerId && a.isWrite == b.isWrite
        && a.variant == b.variant && a.linkId == b.linkId && a.resultCode == b.resultCode
        && a.hostText == b.hostText && a.addrText == b.addrText && a.dataType == b.dataType
        && a.regAddr == b.regAddr && a.stationNo == b.stationNo && a.count == b.count
        && a.aux1 == b.aux1 && a.aux2 == b.aux2 && a.value == b.value;
}

inline void PrintTo(const VarInfo &v, std::ostream *os)
{
    *os << "{owner " << v.ownerKind << "/" << v.ownerId << " write " << v.isWrite
        << " variant " << v.variant << " link " << v.linkId << " result " << v.resultCode
        << " host \"" << v.hostText.toStdString() << "\" addr \"" << v.addrText.toStdString()
        << "\" type " << v.dataType << " reg " << v.regAddr << " station " << v.stationNo
        << " count " << v.count << " aux " << v.aux1 << "/" << v.aux2
        << " value " << v.value.toHex().constData() << "}";
}

inline ComInfo makeCom(int multiStation, int stationNo, int blockLen)
{
    ComInfo com = ComInfo();
    com.multiStation = multiStation;
    com.stationNo = stationNo;
    com.blockLen = blockLen;
    return com;
}

#endif
