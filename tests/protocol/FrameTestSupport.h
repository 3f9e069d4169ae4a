// Helpers shared by the frame builder tests: frames as spaced hex text, and
// a variable whose every word is distinct so that copies can be checked.
#ifndef CORVALIN_FRAMETESTSUPPORT_H
#define CORVALIN_FRAMETESTSUPPORT_H

#include "corvalin/HostRecords.h"
#include "tests/support/Records.h"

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

// A variable with every field set to something of its own, so that a frame
// record that carries it can be checked field by field.
inline VarInfo distinctVar(int dataType, int regAddr, int stationNo, const QByteArray &value = QByteArray())
{
    VarInfo var = Records::withOwner(Records::variable(dataType, regAddr, stationNo, 1), 2, 41);
    var.isWrite = value.isEmpty() ? 0 : 1;
    var.linkId = 7;
    var.resultCode = -5;
    var.hostText = QString::fromLatin1("screen");
    var.addrText = QString::fromLatin1("D100");
    var.aux1 = 0x01020304;
    var.aux2 = -2;
    var.value = value;
    return var;
}

// The record carries the variable whole and leaves the reserved words at 0.
inline void expectCarries(const FrameInfo &frame, const VarInfo &var)
{
    EXPECT_EQ(frame.frameLen, frame.frame.size());
    EXPECT_EQ(frame.var, var);
    EXPECT_EQ(frame.reserved1, 0);
    EXPECT_EQ(frame.reserved2, 0);
    EXPECT_EQ(frame.reserved3, 0);
}

#endif
