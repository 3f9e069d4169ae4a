// Values at the driver's interface: --write text to cache bytes and cache
// bytes back to numbers, for every data type.
#include "ValueCodec.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>

namespace {

TEST(ValueCodec, EncodesWriteValuesInCacheOrder)
{
    struct Case
    {
        int type;
        const char *text;
        const char *hex;
        int count;
    };
    const Case cases[] = {
        {0, "1", "01", 1},          {0, "off", "00", 1},
        {1, "4660", "3412", 1},                                      // 0x1234, low byte first
        {1, "-1", "ffff", 1},       {3, "0xFFFF", "ffff", 1},        // unsigned spelling of -1
        {1, "-32768", "0080", 1},   {2, "305419896", "78563412", 2}, // 0x12345678
        {4, "-2", "feffffff", 2},   {2, "0xFFFFFFFF", "ffffffff", 2},
        {5, "1", "0000803f", 2}, // IEEE 754 single, little-endian
        {5, "-2.5", "000020c0", 2}, {5, "42.5", "00002a42", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
        const EncodedValue e = encodeValue(c.type, c.text);
        ASSERT_TRUE(e.ok) << e.error.toStdString();
        EXPECT_EQ(e.bytes.toHex(), QByteArray(c.hex));
        EXPECT_EQ(e.count, c.count);
    }
}

TEST(ValueCodec, RefusesValuesThatDoNotFit)
{
    struct Case
    {
        int type;
        const char *text;
    };
    const Case cases[] = {
        {0, "2"},
        {0, "yes"},
        {1, "65536"},
        {1, "-32769"},
        {1, "1.5"},
        {1, ""},
        {3, "0x"},
        {2, "4294967296"},
        {2, "-2147483649"},
        {4, "12abc"},
        {5, "nan"},
        {5, "inf"},
        {5, "1e39"},
        {5, "abc"},
        {6, "1"},
        // A hexadecimal number is its digits only: "0x-5" is not -5, "-0x-5" not 5.
        {2, "0x-5"},
        {2, "-0x-5"},
        {1, "0x+5"},
        {1, "0x 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
        const EncodedValue e = encodeValue(c.type, c.text);
        EXPECT_FALSE(e.ok);
        EXPECT_FALSE(e.error.isEmpty());
    }
}

// An integer too long for any register is named as one that does not fit,
// however many digits it has.
TEST(ValueCodec, AnIntegerOfManyDigitsDoesNotFit)
{
    const struct
    {
        int type;
        const char *text;
        const char *error;
    } cases[] = {
        {2, "99999999999999999999", "99999999999999999999 does not fit 32 bits"},
        {1, "-99999999999999999999", "-99999999999999999999 does not fit 16 bits"},
        {4, "0x123456789ABCDEF012", "0x123456789ABCDEF012 does not fit 32 bits"},
        {1, "12345678901234567890x", "\"12345678901234567890x\" is not an integer"},
    };
    for (const auto &c : cases) {
        const EncodedValue e = encodeValue(c.type, c.text);
        EXPECT_FALSE(e.ok);
        EXPECT_EQ(e.error, c.error);
    }
}

TEST(ValueCodec, DecodesCacheBytes)
{
    struct Case
    {
        int type;
        const char *hex;
        int count;
        QList<double> values;
    };
    const Case cases[] = {
        {0, "01", 1, {1}},
        {0, "0002", 2, {0, 1}}, // any non-zero byte is a set bit
        {1, "3412", 1, {0x1234}},
        {3, "ffff", 1, {-1}}, // signed
        {1, "34120100", 2, {0x1234, 1}},
        {2, "78563412", 2, {0x12345678}},
        {4, "feffffff", 2, {-2}},
        {5, "00002a42", 2, {42.5}},
        {5, "0000803f000020c0", 4, {1.0, -2.5}},
        {2, "785634", 2, {}},      // too short for a value
        {5, "0000803f", 3, {1.0}}, // an odd register count holds one value
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hex) + " as type " + std::to_string(c.type));
        EXPECT_EQ(decodeValues(c.type, QByteArray::fromHex(c.hex), c.count), c.values);
    }
}

TEST(ValueCodec, EncodeThenDecodeGivesTheValueBack)
{
    struct Case
    {
        int type;
        const char *text;
    };
    const Case cases[] = {{0, "1"},          {1, "-1234"}, {3, "32767"}, {2, "-100000"},
                          {4, "2147483647"}, {5, "0.1"},   {5, "-3.25"}, {5, "123456.7"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const EncodedValue e = encodeValue(c.type, c.text);
        ASSERT_TRUE(e.ok);
        const QList<double> values = decodeValues(c.type, e.bytes, e.count);
        ASSERT_EQ(values.size(), 1);
        EXPECT_EQ(valueText(c.type, values.first()), QString(c.text));
    }
}

TEST(ValueCodec, FloatsPrintInTheirShortestForm)
{
    EXPECT_EQ(valueText(5, 0.1f), "0.1"); // not 0.100000001
    EXPECT_EQ(valueJson(5, 0.1f).toDouble(), 0.1);
    EXPECT_EQ(valueText(5, 16777217.0f), "16777216");
    EXPECT_EQ(valueText(1, -5), "-5");
    EXPECT_EQ(valueJson(2, -100000).toInt(), -100000);
}

// A process whose locale writes a decimal comma (the program takes its
// locale from the environment): floats are shown, logged and put in JSON with
// a point all the same. The locale is made for the test where none is installed.
TEST(ValueCodec, FloatsPrintWithAPointInAnyLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray before = std::setlocale(LC_NUMERIC, nullptr);
    const char *comma = nullptr;
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    }
    if (!comma) {
        QProcess make;
        make.start("localedef", {"-i", "de_DE", "-f", "UTF-8", dir.filePath("de_DE.UTF-8")});
        make.waitForFinished(30000);
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            comma = "de_DE.UTF-8";
    }
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma here, and localedef cannot make one";
    char check[16];
    std::snprintf(check, sizeof check, "%g", 0.5);
    EXPECT_STREQ(check, "0,5") << comma;

    EXPECT_EQ(valueText(5, 42.5f), "42.5");
    EXPECT_EQ(valueText(5, 0.1f), "0.1");
    EXPECT_EQ(valueJson(5, 42.5f).toDouble(), 42.5); // it read as 0
    EXPECT_EQ(valueText(5, 1e6f), "1e+06");
    std::setlocale(LC_NUMERIC, before.constData());
    qunsetenv("LOCPATH");
}

TEST(ValueCodec, ByteLengthsMatchTheCacheLayout)
{
    EXPECT_EQ(byteLength(0, 3), 3);
    EXPECT_EQ(byteLength(1, 2), 4);
    EXPECT_EQ(byteLength(4, 2), 4);
    EXPECT_EQ(byteLength(5, 3), 4); // 3 / 2 = one value
}

TEST(ValueCodec, OnlyTheMaskedStatusBitsAreWritable)
{
    const QList<int> writable = {12, 25, 28, 29, 30, 31};
    for (int bit : {2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39})
        EXPECT_EQ(isWritableBit(bit), writable.contains(bit)) << bit;
}

} // namespace
