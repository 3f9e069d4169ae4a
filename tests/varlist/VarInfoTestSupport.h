// Building and comparing list entries in the variable-list tests.
#ifndef CORVALIN_VARINFOTESTSUPPORT_H
#define CORVALIN_VARINFOTESTSUPPORT_H

#include "corvalin/HostRecords.h"
#include "tests/support/Records.h"

#include <gtest/gtest.h>

// A list entry of requester 1/1.
inline VarInfo listEntry(int dataType, int regAddr, int stationNo, int count)
{
    return Records::withOwner(Records::variable(dataType, regAddr, stationNo, count), 1, 1);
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
