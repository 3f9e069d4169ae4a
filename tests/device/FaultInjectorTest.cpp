// Reply faults: each kind does what it says, and a seed repeats a run.
#include "FaultInjector.h"

#include <gtest/gtest.h>

using Device::FaultInjector;
using Device::FaultRates;
using Device::ReplyPlan;

namespace {

const QByteArray GoodReply = QByteArray::fromHex("0B 02 50 B0 04 02 51 12 34 02 BE EF 4E");

// Every kind of fault at a rate that fires now and then.
FaultRates mixedRates()
{
    FaultRates rates;
    rates.drop = 0.2;
    rates.corrupt = 0.3;
    rates.truncate = 0.2;
    rates.delay = 0.3;
    rates.delayMs = 5;
    return rates;
}

TEST(FaultInjector, EachKindAtRateOne)
{
    FaultRates none;
    EXPECT_EQ(FaultInjector(none, 1).plan(GoodReply).bytes, GoodReply);

    FaultRates drop;
    drop.drop = 1;
    FaultInjector dropper(drop, 1);
    EXPECT_TRUE(dropper.plan(GoodReply).dropped);
    EXPECT_EQ(dropper.counts().drop, 1u);

    FaultRates corrupt;
    corrupt.corrupt = 1;
    const ReplyPlan c = FaultInjector(corrupt, 1).plan(GoodReply);
    EXPECT_EQ(c.bytes.left(12), GoodReply.left(12));
    EXPECT_EQ(quint8(c.bytes[12]), 0xB1);

    FaultRates truncate;
    truncate.truncate = 1;
    FaultInjector cutter(truncate, 1);
    for (int i = 0; i < 20; ++i) {
        const ReplyPlan t = cutter.plan(GoodReply);
        EXPECT_LT(t.bytes.size(), GoodReply.size());
        EXPECT_EQ(t.bytes, GoodReply.left(t.bytes.size()));
    }

    FaultRates delay;
    delay.delay = 1;
    delay.delayMs = 300;
    const ReplyPlan d = FaultInjector(delay, 1).plan(GoodReply);
    EXPECT_EQ(d.delayMs, 300);
    EXPECT_EQ(d.bytes, GoodReply);
}

// The counts are of what the line carried: a reply cut short lost the byte
// a corruption would have inverted, and one cut to nothing was not late.
TEST(FaultInjector, AFaultIsCountedOnlyWhenItShowsOnTheLine)
{
    FaultRates all;
    all.corrupt = 1;
    all.truncate = 1;
    all.delay = 1;
    all.delayMs = 300;
    FaultInjector faults(all, 7);
    int late = 0, empty = 0;
    for (int i = 0; i < 200; ++i) {
        const ReplyPlan p = faults.plan(GoodReply);
        EXPECT_EQ(p.bytes, GoodReply.left(p.bytes.size()));
        late += p.delayMs > 0;
        empty += p.bytes.isEmpty();
    }
    ASSERT_GT(empty, 0);
    EXPECT_EQ(faults.counts().corrupt, 0u);
    EXPECT_EQ(faults.counts().truncate, 200u);
    EXPECT_EQ(faults.counts().delay, quint64(late));
    EXPECT_EQ(late + empty, 200);
}

TEST(FaultInjector, SameSeedSameFaults)
{
    const FaultRates rates = mixedRates();
    FaultInjector a(rates, 42), b(rates, 42), other(rates, 43);
    int faulty = 0, clean = 0, differs = 0;
    for (int i = 0; i < 100; ++i) {
        const ReplyPlan pa = a.plan(GoodReply), pb = b.plan(GoodReply), po = other.plan(GoodReply);
        EXPECT_EQ(pa.bytes, pb.bytes);
        EXPECT_EQ(pa.dropped, pb.dropped);
        EXPECT_EQ(pa.delayMs, pb.delayMs);
        (pa.bytes == GoodReply && pa.delayMs == 0 ? clean : faulty)++;
        differs += pa.bytes != po.bytes || pa.delayMs != po.delayMs;
    }
    EXPECT_GT(faulty, 0);
    EXPECT_GT(clean, 0);
    EXPECT_GT(differs, 0);
}

// Replies served while every rate is 0 use up their draws all the same: the
// faults after the rates are raised are those of a run whose rates never
// fired, whether that run spent 0, 1 or many replies at zero.
TEST(FaultInjector, ZeroRatesKeepTheSeedsOrder)
{
    const FaultRates rates = mixedRates();
    FaultRates never; // rates that a draw never falls under, but not zero
    never.drop = never.corrupt = never.truncate = never.delay = 1e-300;
    for (int before : {0, 1, 7, 700}) {
        FaultInjector zero(FaultRates(), 9), tiny(never, 9);
        for (int i = 0; i < before; ++i) {
            EXPECT_EQ(zero.plan(GoodReply).bytes, GoodReply);
            EXPECT_EQ(tiny.plan(GoodReply).bytes, GoodReply);
        }
        zero.setRates(rates);
        tiny.setRates(rates);
        for (int i = 0; i < 50; ++i) {
            const ReplyPlan pz = zero.plan(GoodReply), pt = tiny.plan(GoodReply);
            EXPECT_EQ(pz.bytes, pt.bytes) << before << " " << i;
            EXPECT_EQ(pz.dropped, pt.dropped) << before << " " << i;
            EXPECT_EQ(pz.delayMs, pt.delayMs) << before << " " << i;
        }
    }
}

} // namespace
