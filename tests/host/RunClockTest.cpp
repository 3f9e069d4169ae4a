// The run's clock: whole milliseconds since the start exactly as a plain
// division gives them, for readings in order, with long gaps and out of
// order, and micro- and milliseconds between readings near and far apart.
#include "RunClock.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(RunClock, MillisecondsAreThoseOfAPlainDivisionWhateverTheOrder)
{
    RunClock clock;
    clock.start();
    const qint64 start = clock.startNs();
    std::mt19937_64 random(11);
    // Steps forward of a nanosecond up to an hour, now and then back.
    const qint64 steps[] = {1, 999, 1000000, 3999999999LL, 4294967296LL, 3600000000000LL};
    qint64 ns = 0;
    for (int i = 0; i < 200000; ++i) {
        const qint64 step = steps[random() % 6];
        const qint64 jitter = qint64(random() % quint64(step));
        ns += random() % 16 == 0 ? -qMin(ns, jitter) : jitter;
        ASSERT_EQ(clock.msAt(start + ns), ns / 1000000) << "at " << ns << " ns, reading " << i;
    }
    // On whole-millisecond edges.
    for (const qint64 at : {0LL, 999999LL, 1000000LL, 4294967295LL, 4294967296LL, 4295000000LL, 3999999999999LL}) {
        EXPECT_EQ(clock.msAt(start + at), at / 1000000) << at;
        EXPECT_EQ(RunClock::usBetween(start, start + at), at / 1000) << at;
        EXPECT_EQ(RunClock::msBetween(start, start + at), at / 1000000) << at;
    }
}

} // namespace
