// A float write is refused when the device would hold another value, and the
// message says which; --force lets it through.
#include "FloatWrite.h"
#include "RequestTracker.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(FloatWrite, TheDeviceHoldsOnlyWhatItsTwoWordsCarry)
{
    struct Case
    {
        float value;
        bool exact;
        float held;
        const char *why;
    };
    const Case cases[] = {
        {12.5f, true, 12.5f, ""},
        {100.0f, true, 100.0f, ""},
        {0.5f, true, 0.5f, ""},
        {65535.0f, true, 65535.0f, ""},
        {1.05f, false, 1.5f, "leading zeros"},
        {-3.25f, false, 65533.25f, "negative"},
        {70000.0f, false, 4464.0f, "above 65535"},
        {1e6f, false, 0.0f, "exponent form"},
        {12345.678f, false, 12345.7f, "six significant digits"},
        // An exact tie at the seventh digit goes to the even sixth, as the driver sends it.
        {12345.25f, false, 12345.2f, "six significant digits (12345.2)"},
        {12345.75f, false, 12345.8f, "six significant digits (12345.8)"},
        {0.123456f, false, 0.5792f, "the digits after the point, 123456, are above 65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const FloatOnDevice d = floatOnDevice(c.value);
        EXPECT_EQ(d.exact, c.exact);
        EXPECT_FLOAT_EQ(d.held, c.held);
        EXPECT_TRUE(d.why.contains(c.why)) << d.why.toStdString();
    }
}

TEST(FloatWrite, RefusedUnlessForced)
{
    PollVar sp;
    sp.name = "sp";
    sp.dataType = 5;
    sp.addrText = "300";
    sp.regAddr = 0x300;
    sp.count = 2;
    RequestTracker refusing;
    QString error;
    EXPECT_TRUE(refusing.prepare({{"sp", "42.5"}}, {}, {sp}, {1}, &error)) << error.toStdString();
    EXPECT_FALSE(refusing.prepare({{"sp", "1.05"}}, {}, {sp}, {1}, &error));
    EXPECT_TRUE(error.contains("would hold 1.5, not 1.05:")) << error.toStdString();
    EXPECT_TRUE(error.contains("--force")) << error.toStdString();

    // A scaled variable is told of in its own units, with the raw values.
    PollVar scaled = sp;
    scaled.look().scale = 2;
    scaled.look().unit = "bar";
    RequestTracker inUnits;
    EXPECT_FALSE(inUnits.prepare({{"sp", "-3"}}, {}, {scaled}, {1}, &error));
    EXPECT_EQ(error.toStdString(),
              "--write sp=-3: the device would hold 131071 bar (raw 65535.5), not -3 bar (raw "
              "-1.5): negative values cannot be carried (--force sends it anyway)");

    RequestTracker forced;
    forced.setForceFloats(true);
    EXPECT_TRUE(forced.prepare({{"sp", "1.05"}}, {}, {sp}, {1}, &error)) << error.toStdString();
}

} // namespace
