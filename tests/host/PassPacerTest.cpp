// Passes over the cyclic reads: complete after every entry was served once,
// kept to the rate's grid, and overruns counted when a pass takes longer.
#include "PassPacer.h"

#include <gtest/gtest.h>

namespace {

TEST(PassPacer, KeepsPassesOnTheGridAndCountsOverruns)
{
    PassPacer p;
    p.start(0, 3, 100);
    EXPECT_EQ(p.waitMs(0), 0);
    EXPECT_FALSE(p.cyclicEnded(10));
    EXPECT_FALSE(p.cyclicEnded(20));
    EXPECT_TRUE(p.cyclicEnded(30)); // the third of three entries
    EXPECT_EQ(p.passes(), 1);
    EXPECT_EQ(p.waitMs(30), 70); // the next starts at 100
    EXPECT_EQ(p.waitMs(100), 0);

    p.cyclicEnded(150);
    p.cyclicEnded(200);
    EXPECT_TRUE(p.cyclicEnded(250)); // 150 ms for a 100 ms period
    EXPECT_EQ(p.overruns(), 1);
    EXPECT_TRUE(p.lastOverran());
    EXPECT_EQ(p.waitMs(250), 0); // the next starts at once

    p.cyclicEnded(260);
    p.cyclicEnded(270);
    EXPECT_TRUE(p.cyclicEnded(280));
    EXPECT_EQ(p.passes(), 3);
    EXPECT_EQ(p.overruns(), 1);
    EXPECT_EQ(p.waitMs(280), 70); // back on a grid from 250
}

TEST(PassPacer, WithoutARateNothingWaits)
{
    PassPacer p;
    p.start(0, 1, 0);
    EXPECT_TRUE(p.cyclicEnded(500));
    EXPECT_TRUE(p.cyclicEnded(900));
    EXPECT_EQ(p.passes(), 2);
    EXPECT_EQ(p.overruns(), 0);
    EXPECT_EQ(p.waitMs(900), 0);
}

} // namespace
