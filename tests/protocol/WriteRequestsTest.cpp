#include "protocol/WriteRequests.h"

#include "FrameTestSupport.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using namespace Protocol;

namespace {

// A float value as the host stores it: IEEE 754 single, little-endian.
QByteArray floatBytes(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char(bits >> (8 * i)));
    return out;
}

} // namespace

// Which bits a write may change is seen in what gets built: a frame for the
// six writable status bits (their words and masks in the golden frames of
// FramesByDataType), nothing for any other bit number.
TEST(BitWriteA, BuildsOnlyForTheSixWritableBits)
{
    const int writable[] = {12, 25, 28, 29, 30, 31};
    for (int bitNo : {-1, 0, 2, 5, 11, 12, 13, 16, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 36, 39, 0x10019}) {
        const bool expected = std::find(std::begin(writable), std::end(writable), bitNo) != std::end(writable);
        FrameInfo frame;
        EXPECT_EQ(bitWriteA(distinctVar(0, bitNo, 1, bytes("01")), &frame), expected) << "bit " << bitNo;
        EXPECT_EQ(bitWriteTarget(bitNo) != nullptr, expected) << "bit " << bitNo;
    }
}

TEST(FloatToParts, DecimalDigitsAfterThePointAndTheIntegerPart)
{
    const struct
    {
        float value;
        qint16 fraction;
        qint16 integer;
    } cases[] = {
        {12.5f, 5, 12},
        {1.05f, 5, 1}, // the digits, not a binary fraction
        {-3.25f, 25, -3},
        {100.0f, 0, 100},
        {0.5f, 5, 0},
        {0.125f, 125, 0},
        {0.0f, 0, 0},
        {1000000.0f, 0, 0},                      // "1e+06": no point, not an integer
        {1500000.0f, 0, 1},                      // "1.5e+06": the fraction "5e+06" is no integer
        {123456.7f, 0, qint16(123457 & 0xFFFF)}, // six digits, low 16 bits
        // Exact ties round to even, as printf does.
        {100000.5f, 0, qint16(100000 & 0xFFFF)},
        {12345.25f, 2, 12345},
        {-279642.5f, 0, qint16(-279642 & 0xFFFF)},
        {100001.5f, 0, qint16(100002 & 0xFFFF)},
        {12345.75f, 8, 12345},
        {2.5f, 5, 2},
    };
    for (const auto &c : cases) {
        qint16 fraction = -99;
        qint16 integer = -99;
        floatToParts(c.value, &fraction, &integer);
        EXPECT_EQ(fraction, c.fraction) << c.value;
        EXPECT_EQ(integer, c.integer) << c.value;
    }
}

// The parts as the C library's "%.6g" gives them, split by the same rule.
void partsFromPrintf(float value, qint16 *fraction, qint16 *integer)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", double(value));
    const QString t = QString::fromLatin1(text);
    const int point = t.indexOf(QLatin1Char('.'));
    const int f = point >= 0 ? t.mid(point + 1).toInt() : 0;
    const int i = point >= 0 ? t.left(point).toInt() : t.toInt();
    *fraction = qint16(f & 0xFFFF);
    *integer = qint16(i & 0xFFFF);
}

TEST(FloatToParts, AgreesWithPrintfOverManyValues)
{
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    std::vector<float> values;
    for (int k = -2000; k <= 2000; ++k) {
        values.push_back(float(k) + 0.5f); // ties at every magnitude
        values.push_back(float(k) * 100.0f + 0.5f);
        values.push_back(float(k) * 1000.0f + 0.25f);
        values.push_back(float(k) / 8.0f + 100000.0f);
    }
    std::mt19937 rng(17);
    for (int n = 0; n < 20000; ++n) {
        const quint32 bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        values.push_back(f);
    }
    int ties = 0;
    for (float v : values) {
        qint16 fraction = -99, integer = -99, wantFraction = -98, wantInteger = -98;
        floatToParts(v, &fraction, &integer);
        partsFromPrintf(v, &wantFraction, &wantInteger);
        ASSERT_EQ(fraction, wantFraction) << v;
        ASSERT_EQ(integer, wantInteger) << v;
        ties += v == std::floor(v) + 0.5f;
    }
    EXPECT_GT(ties, 8000);
}

TEST(WriteA, FramesByDataType)
{
    const struct
    {
        int dataType;
        int stationNo;
        int regAddr;
        QByteArray value;
        const char *frame;
    } cases[] = {
        // Bit writes: a 1 clears the (inverted) bit, anything else sets it.
        {0, 0x00, 25, bytes("01"), "0A 00 00 5C 00 70 95 FF FE 00 00 68"},
        {0, 0x00, 25, bytes("00"), "0A 00 00 5C 00 70 95 FF FF 00 01 6A"},
        {0, 0x03, 12, bytes("01"), "0A 00 30 5C 00 70 9A FF EF 00 00 8E"},
        {0, 0x03, 12, bytes("02"), "0A 00 30 5C 00 70 9A FF FF 00 10 AE"},
        {0, 0x01, 28, bytes("00"), "0A 00 10 5C 00 70 95 FF FF 00 08 81"},
        {0, 0x00, 29, bytes("01"), "0A 00 00 5C 00 70 95 FF EF 00 00 59"},
        {0, 0x00, 30, bytes("00"), "0A 00 00 5C 00 70 95 FF FF 00 20 89"},
        {0, 0x25, 31, bytes("01 00"), "0A 02 50 5C 00 70 95 FF BF 00 00 7B"},
        // 16-bit: the register big-endian.
        {1, 0x25, 0x0010, bytes("02 01"), "08 02 50 90 04 00 10 01 02 01"},
        {3, 0x25, 0x0010, bytes("02 01"), "08 02 50 90 08 00 10 01 02 05"},
        {1, 0x01, 0x12345, bytes("34 12 FF FF"), "08 00 10 90 04 23 45 12 34 5A"},
        // 32-bit 0x12345678: low word first.
        {2, 0x25, 0x0200, bytes("78 56 34 12"), "0A 02 50 90 05 02 00 56 78 12 34 07"},
        {4, 0x1AB, 0x0200, bytes("78 56 34 12"), "0A 0A B0 90 09 02 00 56 78 12 34 73"},
        // Float: fraction digits, then the integer part.
        {5, 0x01, 0x0300, floatBytes(100.0f), "0A 00 10 90 05 03 00 00 00 00 64 16"},
        {5, 0x01, 0x0300, floatBytes(0.5f), "0A 00 10 90 05 03 00 00 05 00 00 B7"},
        {5, 0x01, 0x0300, floatBytes(12.5f), "0A 00 10 90 05 03 00 00 05 00 0C C3"},
        {5, 0x01, 0x0300, floatBytes(-3.25f), "0A 00 10 90 05 03 00 00 19 FF FD C7"},
        {5, 0x01, 0x0300, floatBytes(1000000.0f), "0A 00 10 90 05 03 00 00 00 00 00 B2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frame);
        VarInfo var = distinctVar(c.dataType, c.regAddr, c.stationNo, c.value);
        var.count = 7; // one value per write, whatever count says
        FrameInfo frame;
        ASSERT_TRUE(writeA(var, &frame));
        EXPECT_EQ(spaced(frame.frame), c.frame);
        EXPECT_EQ(frame.frameLen, (c.dataType == 1 || c.dataType == 3) ? 10 : 12);
        EXPECT_EQ(frame.replyLen, 1);
        EXPECT_EQ(frame.dataOffset, 0);
        EXPECT_EQ(frame.dataLen, 0);
        expectCarries(frame, var);
    }
}

TEST(WriteA, RefusesWritesItCannotBuildWithoutMadeUpBytes)
{
    const struct
    {
        int dataType;
        int regAddr;
        QByteArray value;
    } cases[] = {
        {6, 0x10, bytes("01 02 03 04")},
        {-1, 0x10, bytes("01 02 03 04")},
        {1, 0x10, bytes("01")},
        {3, 0x10, QByteArray()},
        {2, 0x10, bytes("01 02 03")},
        {4, 0x10, bytes("01 02")},
        {5, 0x10, bytes("00 00 C8")},
        {0, 25, QByteArray()},
        {0, 24, bytes("01")},      // not one of the six writable bits
        {0, 0x10019, bytes("01")}, // the bit number is not cut to 16 bits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.dataType << " addr " << c.regAddr << " value "
                                        << spaced(c.value));
        FrameInfo frame;
        frame.frame = bytes("AA");
        frame.replyLen = -7;
        EXPECT_FALSE(writeA(distinctVar(c.dataType, c.regAddr, 1, c.value), &frame));
        EXPECT_EQ(spaced(frame.frame), "AA");
        EXPECT_EQ(frame.replyLen, -7);
    }
}

TEST(WriteA, EachBuilderTakesOnlyItsOwnTypes)
{
    bool (*const builders[])(const VarInfo &, FrameInfo *) = {
        bitWriteA,
        word16WriteA,
        word32WriteA,
        floatWriteA,
    };
    const int accepts[][2] = {{0, 0}, {1, 3}, {2, 4}, {5, 5}};
    for (int b = 0; b < 4; ++b) {
        for (int type = 0; type <= 5; ++type) {
            FrameInfo frame;
            const bool built = builders[b](distinctVar(type, 25, 1, bytes("01 00 00 00")), &frame);
            EXPECT_EQ(built, type == accepts[b][0] || type == accepts[b][1]) << "builder " << b << " type " << type;
        }
    }
}

TEST(WriteB, HeaderValueBytesAndChecksum)
{
    const struct
    {
        int stationNo;
        const char *frame;
        int replyLen;
    } cases[] = {
        // Station 0 expects no reply at all.
        {0, "1A 02 01 07 00 00 02 00 00 12 34 00 02 00 00 00 00 00 00 00 00 78 56 34 12 82", 0},
        {5, "1A 02 01 07 05 00 02 00 00 12 34 00 02 00 00 00 00 00 00 00 00 78 56 34 12 87", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stationNo);
        VarInfo var = distinctVar(2, 0x1234, c.stationNo, bytes("78 56 34 12"));
        var.count = 2;
        var.aux1 = 0;
        var.aux2 = 0;
        const FrameInfo frame = writeB(var);
        EXPECT_EQ(spaced(frame.frame), c.frame);
        EXPECT_EQ(frame.frameLen, 26);
        EXPECT_EQ(frame.replyLen, c.replyLen);
        EXPECT_EQ(frame.dataOffset, 0);
        EXPECT_EQ(frame.dataLen, 0);
        expectCarries(frame, var);
    }
}

TEST(WriteB, LengthByteIsTheFrameLengthsLowByte)
{
    for (int n : {0, 4, 233, 234, 240}) {
        QByteArray value;
        for (int i = 0; i < n; ++i)
            value.append(char(i));
        const FrameInfo frame = writeB(distinctVar(1, 0x10, 5, value));
        SCOPED_TRACE(n);
        ASSERT_EQ(frame.frame.size(), 22 + n);
        EXPECT_EQ(quint8(frame.frame.at(0)), (22 + n) & 0xFF);
        EXPECT_EQ(frame.frame.mid(21, n), value);
    }
    QByteArray value;
    for (int i = 0; i < 240; ++i)
        value.append(char(i));
    const QByteArray frame = writeB(distinctVar(1, 0x10, 5, value)).frame;
    EXPECT_EQ(frame.size(), 262);
    EXPECT_EQ(quint8(frame.at(0)), 0x06);
}
