// The paced line's arithmetic: never faster than the baud rate, to the
// nanosecond, at rates whose byte time is not a whole number of them.
#include "LinePace.h"

#include <gtest/gtest.h>

using Device::bytesCarried;
using Device::lineTimeNs;

namespace {

TEST(LinePace, ABytesTimeIsAllItsBitsAndNoMore)
{
    const int bauds[] = {300, 2400, 9600, 19200, 57600, 115200, 230400, 921600};
    const qint64 counts[] = {1, 10, 13, 23, 255, 100000};
    for (int baud : bauds) {
        for (qint64 bytes : counts) {
            const qint64 ns = lineTimeNs(bytes, baud);
            const qint64 bitsTimesNs = bytes * 10 * 1000000000LL;
            // All the bits fit in the time; one nanosecond less would not do.
            EXPECT_GE(ns * baud, bitsTimesNs) << bytes << " bytes at " << baud;
            EXPECT_LT((ns - 1) * baud, bitsTimesNs) << bytes << " bytes at " << baud;
            // A byte counts as carried once its last bit has been, not before.
            EXPECT_EQ(bytesCarried(ns, baud), bytes) << bytes << " bytes at " << baud;
            EXPECT_EQ(bytesCarried(ns - 1, baud), bytes - 1) << bytes << " bytes at " << baud;
        }
    }
    EXPECT_EQ(lineTimeNs(13, 0), 0);
    EXPECT_EQ(bytesCarried(-5, 115200), 0);
}

} // namespace
