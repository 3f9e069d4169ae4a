// Engineering values: raw register values shown scaled, offset and in every
// format, and written values converted back to raw register values, or
// refused when no raw value gives them.
#include "EngineeringValue.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonValue>

namespace {

// Defaults give a plain signed decimal view without unit, so a table row names only what it
// varies. Scale comes before offset, and the shown value is raw x scale + offset.
ValueView view(int type, ValueFormat format = ValueFormat::Dec, double scale = 1, double offset = 0,
               const char *unit = "")
{
    return makeView(type, format, scale, offset, unit);
}

// Runs each row through both outputs, the text a person reads and the JSON number, since one view
// and raw value must give the same quantity in both.
TEST(EngineeringValue, ShowsRawValuesInEveryFormat)
{
    struct Case
    {
        ValueView view;
        // The register's number as read signed, even for the unsigned, hex and binary rows: the
        // view makes 65535 of a 16-bit -1 by adding 65536, and 4294967294 of a 32-bit -2.
        double raw;
        const char *text;
        // A number in every format: the row shown as "0xFFFF" is 65535 in JSON, not a string.
        double json;
    };
    // Hex and binary are padded to the register's width, 16 bits for types 1 and 3 and 32 for
    // types 2 and 4. Scaled integers keep a fixed number of decimals, so raw 0 at scale 0.1 and
    // offset -40 reads "-40.0", while a float shows only the digits it needs: 12.5 x 0.1 + 1 is
    // "2.25". The 15-digit limit can cut decimals: scale 0.001 asks for three, but 1e12 already
    // takes 13 digits, which leaves two.
    const Case cases[] = {
        {view(1), -1, "-1", -1},
        {view(1, ValueFormat::Unsigned), -1, "65535", 65535},
        {view(1, ValueFormat::Hex), -1, "0xFFFF", 65535},
        {view(3, ValueFormat::Hex), 255, "0x00FF", 255},
        {view(1, ValueFormat::Bin), 5, "0b0000000000000101", 5},
        {view(2, ValueFormat::Unsigned), -2, "4294967294", 4294967294.0},
        {view(4, ValueFormat::Hex), 305419896, "0x12345678", 305419896},
        {view(2, ValueFormat::Bin), -1, "0b11111111111111111111111111111111", 4294967295.0},
        {view(1, ValueFormat::Dec, 0.1), 234, "23.4", 23.4},
        {view(1, ValueFormat::Dec, 0.1), -5, "-0.5", -0.5},
        {view(1, ValueFormat::Dec, 0.1, -40), 0, "-40.0", -40},
        {view(1, ValueFormat::Dec, 0.01, 0), 1, "0.01", 0.01},
        {view(1, ValueFormat::Unsigned, 0.5), -1, "32767.5", 32767.5},
        {view(2, ValueFormat::Dec, 2, 1), 100000, "200001", 200001},
        {view(1, ValueFormat::Dec, 0.1, 0.05), -1, "-0.05", -0.05},
        {view(1, ValueFormat::Dec, -0.1), 1, "-0.1", -0.1},
        {view(5), 12.5, "12.5", 12.5},
        {view(5, ValueFormat::Dec, 0.1, 1), 12.5, "2.25", 2.25},
        // A float is scaled from the decimal the device holds, in double: no
        // digit of its binary value, none lost to the float's precision or range.
        {view(5, ValueFormat::Dec, 3), 0.3f, "0.9", 0.9},
        {view(5, ValueFormat::Dec, 1, 10000000), 42.5, "10000042.5", 10000042.5},
        {view(5, ValueFormat::Dec, 1e-45), 42.5, "4.25e-44", 4.25e-44},
        {view(5, ValueFormat::Dec, 1e37), 42.5, "4.25e+38", 4.25e38},
        {view(5, ValueFormat::Dec, -1), 0, "0", 0},
        {view(0), 1, "1", 1},
        // Never a false 0, and no digit beyond the 15 a double holds for certain.
        {view(1, ValueFormat::Dec, 1e-12), 7, "0.000000000007", 7e-12},
        {view(2, ValueFormat::Dec, 1e-12), -2147483648.0, "-0.002147483648", -0.002147483648},
        {view(1, ValueFormat::Dec, 1e12), 7, "7000000000000", 7e12},
        {view(2, ValueFormat::Dec, 1e12), 2147483647, "2.147483647e+21", 2.147483647e21},
        {view(2, ValueFormat::Dec, 1e12), -2147483648.0, "-2.147483648e+21", -2.147483648e21},
        {view(2, ValueFormat::Dec, 1.0 / 3), 2147483647, "715827882.333333", 715827882.333333},
        {view(2, ValueFormat::Dec, 0.001, 1e12), 1, "1000000000000.00", 1e12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(engineeringText(c.view, c.raw), c.text);
        EXPECT_DOUBLE_EQ(engineeringJson(c.view, c.raw).toDouble(), c.json);
    }
    // A rounding artefact never shows as a negative zero.
    EXPECT_EQ(engineeringText(view(1, ValueFormat::Dec, 0.1, 0.3), -3), "0.0");
    // The elements of a list share the decimals of their scale: raw 2 x 0.5 is "1.0", not "1".
    EXPECT_EQ(engineeringTexts(view(1, ValueFormat::Dec, 0.5), {1, 2}), "0.5, 1.0");
    // An empty list still gives a visible mark rather than an empty text.
    EXPECT_EQ(engineeringTexts(view(1), {}), "-");
    EXPECT_EQ(withUnit("23.4", "°C"), QString("23.4 °C"));
    // Without a unit no space is left at the end.
    EXPECT_EQ(withUnit("23.4", ""), "23.4");
}

// The count is the larger of what scale and offset need, so that neighbouring raw values stay
// apart in the text: 10 needs none, but -273.15 needs two.
TEST(EngineeringValue, DecimalsFollowScaleAndOffset)
{
    EXPECT_EQ(decimalsFor(1, 0), 0);
    EXPECT_EQ(decimalsFor(0.1, 0), 1);
    EXPECT_EQ(decimalsFor(0.25, 0), 2);
    EXPECT_EQ(decimalsFor(10, -273.15), 2);
    EXPECT_EQ(decimalsFor(0.001, 0), 3);
    // One third has no last decimal, so the count stops at nine significant digits.
    EXPECT_EQ(decimalsFor(1.0 / 3, 0), 9);
    EXPECT_EQ(decimalsFor(1e-9, 0), 9); // nanoseconds to seconds
    EXPECT_EQ(decimalsFor(1e-12, 0), 12);
    // Leading zeros do not use up the nine digits: 2.5e-15 has 14 of them after the point, then 2
    // and 5, which makes 16.
    EXPECT_EQ(decimalsFor(2.5e-15, 0), 16);
    // 0.000333... has three zeros after the point and then nine digits, so 12.
    EXPECT_EQ(decimalsFor(1.0 / 3000, 0), 12); // 9 digits of one that does not end
    EXPECT_EQ(engineeringText(view(2, ValueFormat::Dec, 1e-9), 123456789), "0.123456789");
}

// The way back is (value - offset) / scale, rounded only where the typed text is as exact as the
// shown one: 0.333333333 x 3 is 0.999999999 and goes out as 1. The refusal test has the
// counterpart, 0.3333, which is too coarse to count as raw 1.
TEST(EngineeringValue, WritesConvertBackToTheRawValue)
{
    struct Case
    {
        ValueView view;
        const char *text;
        // Low byte first, for floats too: 234 is 0x00EA and so "ea00", -1500 is 0xFFFFFA24 and so
        // "24faffff". Type 0 takes a single byte. Lower case, as toHex() writes it.
        const char *hex;
    };
    const Case cases[] = {
        {view(1, ValueFormat::Dec, 0.1), "23.4", "ea00"}, // 234
        {view(1, ValueFormat::Dec, 0.1, 0, "°C"), "23.4 °C", "ea00"},
        {view(1, ValueFormat::Dec, 0.1, -40), "-40", "0000"},
        {view(1, ValueFormat::Dec, 0.1), "-3276.8", "0080"},
        {view(1, ValueFormat::Unsigned, 0.1), "6553.5", "ffff"},
        {view(2, ValueFormat::Dec, 0.001), "-1.5", "24faffff"}, // -1500
        {view(1, ValueFormat::Dec, -2), "10", "fbff"},          // -5
        {view(2, ValueFormat::Dec, 0.001), "2147483.647", "ffffff7f"},
        {view(1, ValueFormat::Dec, 1.0 / 3), "0.333333333", "0100"}, // as shown, rounded
        {view(1, ValueFormat::Dec, 1.0 / 3), "33.3333333330", "6400"},
        {view(2, ValueFormat::Dec, 1.0 / 3), "715827882.333333", "ffffff7f"}, // as shown, to 15 digits
        {view(1, ValueFormat::Dec, 1e-12), "0.000000000007", "0700"},
        {view(1, ValueFormat::Bin), "0b101", "0500"},
        {view(1, ValueFormat::Hex, 1, 0, "A"), "0x1FA", "fa01"}, // a value as it stands, not 0x1F A
        {view(1, ValueFormat::Hex, 1, 0, "A"), "0x1F A", "1f00"},
        {view(1, ValueFormat::Hex), "0x00FF", "ff00"},
        {view(1), "-1", "ffff"},
        {view(5, ValueFormat::Dec, 0.1, 1), "2.25", "00004841"}, // 12.5
        {view(0), "on", "01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const EncodedValue e = encodeEngineering(c.view, c.text);
        // Ends the whole test at the first refusal, as there are no bytes worth comparing then;
        // the rows after it are not run.
        ASSERT_TRUE(e.ok) << e.error.toStdString();
        EXPECT_EQ(e.bytes.toHex(), QByteArray(c.hex));
    }
}

// Each refusal must also name its cause. At scale 0.1, 23.45 comes to raw 234.5, so the message
// offers the neighbours 234 and 235 in the user's units; 3276.8 comes to 32768, one past a signed
// 16-bit register.
TEST(EngineeringValue, RefusesValuesNoRawValueGives)
{
    struct Case
    {
        ValueView view;
        const char *text;
        // Only a part of the message, except where a row spells out more, so the wording around it
        // can change freely.
        const char *mustContain;
    };
    const Case cases[] = {
        {view(1, ValueFormat::Dec, 0.1), "23.45", "between two register values"},
        {view(1, ValueFormat::Dec, 0.1, 0, "bar"), "23.45", "nearest are 23.4 and 23.5"},
        {view(1, ValueFormat::Dec, 0.1), "3276.8", "out of range: the register holds -3276.8 to 3276.7"},
        {view(1, ValueFormat::Unsigned, 0.1), "-0.1", "holds 0.0 to 6553.5"},
        {view(2, ValueFormat::Dec, 1, 0.5), "1", "between two register values"},
        // Large raw values: a part of a step is not rounded away.
        {view(2, ValueFormat::Dec, 0.001), "700000.0004", "nearest are 700000.000 and 700000.001"},
        {view(2, ValueFormat::Dec, 0.5), "1000000000.25", "between two register values"},
        {view(1, ValueFormat::Dec, 1.0 / 3), "0.3333", "between two register values"},
        // Past a float's range: named as given, not by the raw number it comes to.
        {view(5, ValueFormat::Dec, 2, 1, "bar"), "1e39",
         "1e39 bar is out of range: it comes to raw 5e+38, and a "
         "float holds -3.40282e+38 to 3.40282e+38"},
        {view(5), "-1e39", "-1e39 is out of range: a float holds -3.40282e+38 to 3.40282e+38"},
        {view(1, ValueFormat::Dec, 0.1), "warm", "not a number"},
        {view(1, ValueFormat::Dec, 0.1), "inf", "not a number"},
        {view(1), "12.5", "not an integer"},
        {view(1), "70000", "does not fit"},
        {view(1, ValueFormat::Bin), "0b102", "not a binary number"},
        {view(1, ValueFormat::Bin), "0b-101", "not a binary number"},
        {view(1, ValueFormat::Bin), "0b 101", "not a binary number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const EncodedValue e = encodeEngineering(c.view, c.text);
        EXPECT_FALSE(e.ok);
        EXPECT_TRUE(e.error.contains(c.mustContain)) << e.error.toStdString();
    }
}

// The arguments after the type are whether the value is scaled, whether the variable has a format
// of its own, that format, and the run's default. The own format counts only when its flag is set,
// which is why the later rows pass Dec there and still get the default.
TEST(EngineeringValue, DefaultFormatAppliesWhereItMeansSomething)
{
    // Own format wins; bits and floats stay decimal; scaled values are not bit patterns.
    EXPECT_EQ(effectiveFormat(1, false, true, ValueFormat::Unsigned, ValueFormat::Hex), ValueFormat::Unsigned);
    EXPECT_EQ(effectiveFormat(1, false, false, ValueFormat::Dec, ValueFormat::Hex), ValueFormat::Hex);
    EXPECT_EQ(effectiveFormat(0, false, false, ValueFormat::Dec, ValueFormat::Hex), ValueFormat::Dec);
    EXPECT_EQ(effectiveFormat(5, false, false, ValueFormat::Dec, ValueFormat::Bin), ValueFormat::Dec);
    EXPECT_EQ(effectiveFormat(1, true, false, ValueFormat::Dec, ValueFormat::Hex), ValueFormat::Dec);
    // Unsigned survives scaling where hex does not, as it only changes which number gets scaled.
    EXPECT_EQ(effectiveFormat(1, true, false, ValueFormat::Dec, ValueFormat::Unsigned), ValueFormat::Unsigned);

    // An empty text means no conflict. Unlike a default, which quietly falls back to decimal where
    // it does not fit, a format set on the variable itself is reported, as is a scale on a bit.
    EXPECT_TRUE(formatConflict(1, true, true, ValueFormat::Unsigned).isEmpty());
    EXPECT_FALSE(formatConflict(0, true, false, ValueFormat::Dec).isEmpty());
    EXPECT_FALSE(formatConflict(5, false, true, ValueFormat::Hex).isEmpty());
    EXPECT_FALSE(formatConflict(1, true, true, ValueFormat::Bin).isEmpty());

    ValueFormat f = ValueFormat::Dec;
    // Every name must survive the trip through the enum and back, so a format added to one
    // direction needs the other as well.
    for (const char *name : {"dec", "hex", "unsigned", "bin"}) {
        ASSERT_TRUE(parseValueFormat(name, &f));
        EXPECT_EQ(valueFormatName(f), name);
    }
    EXPECT_FALSE(parseValueFormat("octal", &f));
}

} // namespace
