// Wall-clock times in ISO 8601 UTC, and the stamps of plain lines.
#include "RunClock.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(RunClock, IsoTimesAreUtcWithMilliseconds)
{
    EXPECT_EQ(isoUtc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoUtc(1798617360123LL), "2026-12-30T07:56:00.123Z");
}

TEST(RunClock, StampsFollowTheChosenClock)
{
    RunClock clock;
    clock.start();
    EXPECT_EQ(clock.stamp(12345), "12.345");
    clock.setStamps(RunClock::Iso);
    EXPECT_EQ(clock.stamp(12345), clock.iso(12345));
    EXPECT_EQ(clock.iso(1000), isoUtc(clock.wallMs(0) + 1000));
}

} // namespace
