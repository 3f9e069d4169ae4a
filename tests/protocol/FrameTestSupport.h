// Helpers shared by the frame builder tests: frames as spaced hex text, and
// a variable whose every word is distinct so that copies can be checked.
#ifndef CORVALIN_FRAMETESTSUPPORT_H
#define CORVALIN_FRAMETESTSUPPORT_H

#include "corvalin/HostRecords.h"

#include <gtest/gtest.h>

#include <string>

// "08 02 50 ..." for readable failures.
inline std::string spaced(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

// The bytes of a spaced hex text.
inline QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

inline VarInfo makeVar(int dataType, int stationNo, int regAddr, const QByteArray &value = QByteArray())
{
    VarInfo var;
    var.ownerKind = 2;
    var.ownerId = 41;
    var.isWrite = value.isEmpty() ? 0 : 1;
    var.variant = 0;
    var.linkId = 7;
    var.resultCode = -5;
    var.hostText = QString::fromLatin1("screen");
    var.addrText = QString::fromLatin1("D100");
    var.dataType = dataType;
    var.regAddr = regAddr;
    var.stationNo = stationNo;
    var.count = 1;
    var.aux1 = 0x01020304;
    var.aux2 = -2;
    var.value = value;
    return var;
}

// The record carries the variable whole and leaves the reserved words at 0.
inline void expectCarries(const FrameInfo &frame, const VarInfo &var)
{
    EXPECT_EQ(frame.frameLen, frame.frame.size());
    EXPECT_EQ(frame.var.ownerKind, var.ownerKind);
    EXPECT_EQ(frame.var.ownerId, var.ownerId);
    EXPECT_EQ(frame.var.isWrite, var.isWrite);
    EXPECT_EQ(frame.var.variant, var.variant);
    EXPECT_EQ(frame.var.linkId, var.linkId);
    EXPECT_EQ(frame.var.resultCode, var.resultCode);
    EXPECT_EQ(frame.var.hostText, var.hostText);
    EXPECT_EQ(frame.var.addrText, var.addrText);
    EXPECT_EQ(frame.var.dataType, var.dataType);
    EXPECT_EQ(frame.var.regAddr, var.regAddr);
    EXPECT_EQ(frame.var.stationNo, var.stationNo);
    EXPECT_EQ(frame.var.count, var.count);
    EXPECT_EQ(frame.var.aux1, var.aux1);
    EXPECT_EQ(frame.var.aux2, var.aux2);
    EXPECT_EQ(frame.var.value, var.value);
    EXPECT_EQ(frame.reserved1, 0);
    EXPECT_EQ(frame.reserved2, 0);
    EXPECT_EQ(frame.reserved3, 0);
}

#endif
