// Wall-clock times in ISO 8601 UTC, and the stamps of plain lines.
#include "WallClock.h"

#include "Output.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(WallClock, IsoTimesAreUtcWithMilliseconds)
{
    EXPECT_EQ(isoUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoUtc(1798617360123LL), "2026-12-30T07:56:00.123Z");
}

TEST(WallClock, LineStampsFollowTheChosenClock)
{
    setLineStamps(1798617360000LL, true);
    EXPECT_EQ(stampText(12345), "2026-12-30T07:56:12.345Z");
    setLineStamps(1798617360000LL, false);
    EXPECT_EQ(stampText(12345), "12.345");
}

} // namespace
