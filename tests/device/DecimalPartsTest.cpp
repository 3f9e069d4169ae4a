// Floats as the device keeps them: digits after the point, integer part.
#include "DecimalParts.h"

#include <gtest/gtest.h>

namespace {

TEST(DecimalParts, SplitsTheSixDigitText)
{
    const struct
    {
        float value;
        quint16 fraction;
        quint16 integer;
    } cases[] = {
        {12.5f, 5, 12},
        {1.05f, 5, 1}, // the leading zero of the fraction is lost
        {-3.25f, 25, 0xFFFD},
        {100.0f, 0, 100},
        {0.5f, 5, 0},
        {0.0f, 0, 0},
        {123.456f, 456, 123},
        {1000000.0f, 0, 0}, // "1e+06": no point, not a plain integer
        {1500000.0f, 0, 1}, // "1.5e+06": I 1, the fraction text is not an integer
        {65535.0f, 0, 0xFFFF},
        // An exact tie goes to the even digit, as the driver's variant A write rounds it.
        {100000.5f, 0, quint16(100000 & 0xFFFF)},
        {12345.25f, 2, 12345},
        {12345.75f, 8, 12345},
        {-279642.5f, 0, quint16(-279642 & 0xFFFF)},
    };
    for (const auto &c : cases) {
        const Device::DecimalParts p = Device::decimalParts(c.value);
        EXPECT_EQ(p.fraction, c.fraction) << c.value;
        EXPECT_EQ(p.integer, c.integer) << c.value;
    }
}

TEST(DecimalParts, ReadsTheWordsBackAsText)
{
    EXPECT_FLOAT_EQ(Device::partsValue(5, 12), 12.5f);
    EXPECT_FLOAT_EQ(Device::partsValue(50, 3), 3.5f);
    EXPECT_FLOAT_EQ(Device::partsValue(0, 7), 7.0f);
    EXPECT_FLOAT_EQ(Device::partsValue(25, 0xFFFD), 65533.25f);
}

} // namespace
