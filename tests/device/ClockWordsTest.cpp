// Values that hold the time of their last change, for latency measurements.
#include "ClockWords.h"
#include "DeviceModel.h"

#include <gtest/gtest.h>

namespace {

TEST(ClockWords, EveryValueHoldsTheTimeModulo2To31)
{
    Device::DeviceModel device;
    Device::ClockSite site;
    site.enabled = true;
    site.station = 2;
    site.address = 0x1000;
    site.count = 3;
    Device::ClockWords clock(device, site);
    const qint64 now = 1798617722345LL;
    clock.advance(now);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(device.value32(2, 2, quint16(0x1000 + 2 * i)), quint32(now % 0x80000000LL)) << i;
    EXPECT_EQ(device.value32(2, 2, 0x1006), 0u) << "only COUNT values";
    EXPECT_LT(device.value32(2, 2, 0x1000), 0x80000000u) << "a positive int32 for the host";
}

} // namespace
