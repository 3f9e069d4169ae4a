// The address parser: hexadecimal register addresses for word types, decimal
// bit-area codes from a fixed set for bit variables.
#include "driver/AddressParser.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "protocol/StatusBits.h"

namespace {

struct ParseCase
{
    int selector;
    const char *text;
    int expected;
};

TEST(AddressParser, ParsesByDataType)
{
    const ParseCase cases[] = {
        {1, "1A", 26}, {1, "1a", 26}, {2, "20", 0x20}, {5, "0", 0},
        {1, "XY", -1}, {1, "", -1},   {0, "12", 12},   {0, "13", -1}, // a number, but not a bit area
        {0, "0C", -1},                                                // bit areas are decimal
        {0, "3", -1},  {0, "40", -1}, {0, "", -1},
    };
    for (const ParseCase &c : cases)
        EXPECT_EQ(c.expected, Address::parse(c.selector, QString::fromLatin1(c.text)))
            << "selector " << c.selector << " text \"" << c.text << "\"";
}

TEST(AddressParser, AcceptsExactlyTheBitAreas)
{
    const int areas[] = {2, 5, 12, 16, 24, 25, 28, 29, 30, 31, 34, 36, 37, 38, 39};
    int accepted = 0;
    for (int code = 0; code <= 64; ++code) {
        const int parsed = Address::parse(0, QString::number(code));
        if (parsed >= 0) {
            EXPECT_EQ(code, parsed);
            ++accepted;
        }
    }
    EXPECT_EQ(int(sizeof(areas) / sizeof(areas[0])), accepted);
    for (int code : areas)
        EXPECT_EQ(code, Address::parse(0, QString::number(code))) << "code " << code;
}

// The number reading the parser must agree with for every text: Qt's, as
// the host's address texts have always been read.
int generalReading(int selector, const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, selector != 0 ? 16 : 10);
    if (!ok)
        return -1;
    return selector != 0 || Protocol::statusBit(value) ? value : -1;
}

// Random texts over digits, letters, signs, spaces, prefixes and a few other
// characters, up to twelve long, so that plain numbers, numbers past the int
// range and near misses all occur, plus the edges written out.
TEST(AddressParser, AgreesWithTheGeneralNumberReading)
{
    const QString alphabet = QString::fromUtf8("0123456789abcdefABCDEFgxX+- \t\u0660\uFF11");
    QStringList texts = {QStringLiteral("7FFFFFFF"),   QStringLiteral("80000000"),   QStringLiteral("FFFFFFFF"),
                         QStringLiteral("000000001"),  QStringLiteral("0x1A"),       QStringLiteral(" 1A"),
                         QStringLiteral("1A "),        QStringLiteral("+1A"),        QStringLiteral("-1"),
                         QStringLiteral("0b1"),        QStringLiteral("012"),        QStringLiteral("99999999"),
                         QStringLiteral("2147483648"), QStringLiteral("00000000012")};
    quint32 seed = 2024;
    for (int n = 0; n < 20000; ++n) {
        seed = seed * 1103515245u + 12345u;
        const int length = int(seed >> 16) % 13;
        QString text;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Mostly digits, so that whole numbers are common.
            const int pick = int(seed >> 16) % 40;
            text.append(alphabet.at(pick < alphabet.size() ? pick : pick % 10));
        }
        texts.append(text);
    }
    for (const QString &text : texts) {
        for (int selector : {0, 1, 4}) {
            ASSERT_EQ(generalReading(selector, text), Address::parse(selector, text))
                << "selector " << selector << " text \"" << text.toStdString() << "\"";
        }
    }
}

} // namespace
