// The counter and the wave that make the device look alive.
#include "DeviceModel.h"
#include "LifeSignals.h"

#include <gtest/gtest.h>

using Device::LifeSignals;
using Device::LifeSite;

namespace {

TEST(LifeSignals, CounterCountsWholeSecondsFromTheStoredValue)
{
    Device::DeviceModel device;
    LifeSite counter;
    counter.enabled = true;
    counter.station = 1;
    counter.address = 0x100;
    LifeSignals life(device, counter, LifeSite());
    life.advance(999);
    EXPECT_EQ(device.value16(1, 1, 0x100), 0);
    life.advance(1000);
    EXPECT_EQ(device.value16(1, 1, 0x100), 1);
    life.advance(3500);
    EXPECT_EQ(device.value16(1, 1, 0x100), 3);
    device.setValue16(1, 1, 0x100, 0xFFFF); // a host's write; it wraps on
    life.advance(4000);
    EXPECT_EQ(device.value16(1, 1, 0x100), 0);
    EXPECT_EQ(device.nonZeroWords().size(), 0);
}

TEST(LifeSignals, WaveIsAOneDecimalSine)
{
    EXPECT_FLOAT_EQ(LifeSignals::waveAt(0), 50.0f);
    EXPECT_FLOAT_EQ(LifeSignals::waveAt(15000), 100.0f);
    EXPECT_FLOAT_EQ(LifeSignals::waveAt(45000), 0.0f);
    EXPECT_FLOAT_EQ(LifeSignals::waveAt(5000), 75.0f);

    Device::DeviceModel device;
    LifeSite wave;
    wave.enabled = true;
    wave.station = 2;
    wave.address = 0x200;
    LifeSignals life(device, LifeSite(), wave);
    life.advance(5000);
    EXPECT_EQ(device.word(2, Device::AreaD, 0x200), 0);
    EXPECT_EQ(device.word(2, Device::AreaD, 0x201), 75);
    life.advance(2000); // 50 + 50 sin(12 deg) = 60.4
    EXPECT_FLOAT_EQ(device.floatValue(2, 0x200), 60.4f);
}

} // namespace
