// What the poll tool prints: hex frames, JSON lines, the table, plain lines,
// and result codes in words.
#include "Output.h"
#include "RunStats.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

TEST(Output, HexBytesAreUpperCaseAndSpaced)
{
    EXPECT_EQ(hexBytes(QByteArray::fromHex("080250b00402511234a7")), "08 02 50 B0 04 02 51 12 34 A7");
    EXPECT_EQ(hexBytes(QByteArray()), "");
}

TEST(Output, JsonLineIsOneParsableLine)
{
    QJsonObject o;
    o["event"] = "value";
    o["var"] = "name with \"quotes\"\nand a newline";
    const QByteArray line = jsonLine(o);
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_EQ(QJsonDocument::fromJson(line).object(), o);
}

TEST(Output, TableAlignsColumns)
{
    VarRow a;
    a.name = "counter";
    a.type = "int16";
    a.stationNo = 1;
    a.address = "100";
    a.value = "12345";
    a.code = 1;
    a.ageMs = 300;
    VarRow b;
    b.name = "t";
    b.type = "float";
    b.stationNo = 12;
    b.address = "2";
    b.value = "-";
    b.code = 42;
    b.ageMs = -1;
    const QStringList lines = tableLines({a, b});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "NAME     TYPE   STN  ADDR  VALUE  CODE           AGE");
    EXPECT_EQ(lines[1], "counter  int16    1  100   12345  1             0.3s");
    EXPECT_EQ(lines[2], "t        float   12  2         -  42 no reply  never");

    // A description is shown when the terminal is wide enough for it.
    b.description = "tank level";
    EXPECT_EQ(tableLines({a, b}, 0), lines);
    EXPECT_EQ(tableLines({a, b}, 60), lines);
    const QStringList wide = tableLines({a, b}, 66);
    ASSERT_EQ(wide.size(), 3);
    EXPECT_EQ(wide[0], "NAME     TYPE   STN  ADDR  VALUE  CODE           AGE  DESCRIPTION");
    EXPECT_EQ(wide[1], "counter  int16    1  100   12345  1             0.3s");
    EXPECT_EQ(wide[2], "t        float   12  2         -  42 no reply  never  tank level");

    // Values too long for the terminal are cut, visibly, before any code or age is.
    a.value = "0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008";
    const QStringList narrow = tableLines({a, b}, 60);
    ASSERT_EQ(narrow.size(), 3);
    EXPECT_EQ(narrow[0].toStdString(), "NAME     TYPE   STN  ADDR          VALUE  CODE           AGE");
    EXPECT_EQ(narrow[1].toStdString(), "counter  int16    1  100   0x0001, 0x...  1             0.3s");
    EXPECT_EQ(narrow[2].toStdString(), "t        float   12  2                 -  42 no reply  never");
    for (const QString &line : narrow)
        EXPECT_LE(line.size(), 60) << line.toStdString();

    // Narrower still: the last columns go whole, no cell is shown in part.
    a.ageMs = 12300;
    const QStringList tight = tableLines({a, b}, 48);
    ASSERT_EQ(tight.size(), 3);
    EXPECT_EQ(tight[0].toStdString(), "NAME     TYPE   STN  ADDR  VALUE  CODE");
    EXPECT_EQ(tight[1].toStdString(), "counter  int16    1  100   0x...  1");
    EXPECT_EQ(tight[2].toStdString(), "t        float   12  2         -  42 no reply");
}

// Names and descriptions in Chinese or Japanese: a character of them takes
// two columns of the terminal, and the columns stay aligned by what is seen.
TEST(Output, TableAlignsWideCharactersByTheColumnsTheyTake)
{
    VarRow a;
    a.name = QString::fromUtf8("温度"); // four columns
    a.type = "int16";
    a.stationNo = 1;
    a.address = "100";
    a.value = QString::fromUtf8("23.4 °C");
    a.code = 1;
    a.ageMs = 300;
    a.description = QString::fromUtf8("冷却水の入口");
    VarRow b = a;
    b.name = "pressure";
    b.value = "1.5 bar";
    b.description = "inlet";
    const QStringList wide = tableLines({a, b}, 80);
    ASSERT_EQ(wide.size(), 3);
    EXPECT_EQ(wide[0].toStdString(), "NAME      TYPE   STN  ADDR    VALUE  CODE   AGE  DESCRIPTION");
    EXPECT_EQ(wide[1].toStdString(), "温度      int16    1  100   23.4 °C  1     0.3s  冷却水の入口");
    EXPECT_EQ(wide[2].toStdString(), "pressure  int16    1  100   1.5 bar  1     0.3s  inlet");
    // The description takes twelve columns, which do not fit in 60: it is left out.
    EXPECT_EQ(tableLines({a, b}, 60).first().toStdString(), "NAME      TYPE   STN  ADDR    VALUE  CODE   AGE");

    // A value too long is cut by columns, never through a character.
    a.value = QString::fromUtf8("警報 警報 警報 警報 警報 警報");
    const QStringList narrow = tableLines({a, b}, 50);
    ASSERT_EQ(narrow.size(), 3);
    EXPECT_EQ(narrow[1].toStdString(), "温度      int16    1  100   警報 警...  1     0.3s");
}

TEST(Output, PlainLineNamesVariableValueCodeAndAge)
{
    VarRow r;
    r.name = "setpoint";
    r.value = "42.5";
    r.code = 1;
    r.ageMs = 1500;
    EXPECT_EQ(plainLine(2500, r), "2.500 setpoint = 42.5 (code 1, age 1.5s)");
}

TEST(Output, ResultCodesInWords)
{
    struct Case
    {
        int code;
        const char *text;
    };
    const Case cases[] = {
        {0, "retrying"},
        {1, "ok"},
        {100, "ok (foreign link)"},
        {11, "invalid reply"},
        {22, "invalid reply"},
        {41, "no reply"},
        {44, "no reply"},
        {74, "wrong reply length"},
        {114, "invalid reply (foreign link)"},
        {144, "no reply (foreign link)"},
        {182, "wrong reply length (foreign link)"},
        {183, "code 183"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resultCodeText(c.code), c.text) << c.code;
    EXPECT_TRUE(isSuccessCode(1));
    EXPECT_TRUE(isSuccessCode(100));
    EXPECT_FALSE(isSuccessCode(0));
    EXPECT_FALSE(isSuccessCode(41));
}

TEST(Output, ListKindNames)
{
    EXPECT_EQ(listKindName(0), "cyclic");
    EXPECT_EQ(listKindName(1), "write");
    EXPECT_EQ(listKindName(2), "once");
    EXPECT_EQ(listKindName(100), "none");
}

} // namespace
