// The address parser: hexadecimal register addresses for word types, decimal
// bit-area codes from a fixed set for bit variables.
#include "driver/AddressParser.h"

#include <gtest/gtest.h>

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

} // namespace
