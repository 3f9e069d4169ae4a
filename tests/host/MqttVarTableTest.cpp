// The published state of the variables: good, stale and bad, published on a
// change only, and at most once however often it changed meanwhile.
#include "MqttVarTable.h"

#include <gtest/gtest.h>

namespace {

bool good(MqttVarTable &t, int index, int value, qint64 ms = 0)
{
    const QByteArray bytes(reinterpret_cast<const char *>(&value), sizeof value);
    return t.readGood(index, value, value, QString(), bytes, 1, "ok", ms);
}

TEST(MqttVarTable, QualityFollowsTheReads)
{
    MqttVarTable t(2);
    // A read that fails before there was ever a value: bad, with no value.
    EXPECT_TRUE(t.readFailed(0, 41, "no reply", 5));
    QList<QPair<int, VarSample>> out = t.take(10);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].second.quality, Quality::Bad);
    EXPECT_TRUE(out[0].second.value.isNull() || out[0].second.value.isUndefined());
    EXPECT_EQ(out[0].second.timeMs, 5);

    EXPECT_TRUE(good(t, 0, 7, 10));
    out = t.take(10);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].second.quality, Quality::Good);
    EXPECT_EQ(out[0].second.value.toInt(), 7);

    // Failing after a good read: the value stays, marked stale, with the time it was read.
    EXPECT_TRUE(t.readFailed(0, 41, "no reply", 20));
    out = t.take(10);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].second.quality, Quality::Stale);
    EXPECT_EQ(out[0].second.value.toInt(), 7);
    EXPECT_EQ(out[0].second.timeMs, 10);
    EXPECT_FALSE(t.readFailed(0, 41, "no reply", 30)) << "the same failure again is no change";
    EXPECT_TRUE(good(t, 0, 7, 40)) << "good again is a change, the value being the same";
}

// A variable of several values read a piece at a time is as good as its
// worst value: the gateway tells the table so, and a good read of one of them
// publishes the new value with that quality.
TEST(MqttVarTable, AVariableOfSeveralValuesHasTheQualityItIsGiven)
{
    MqttVarTable t(1);
    const QByteArray bytes("\1\0\0\0", 4);
    // arr[0] read, arr[1] not yet: a value, but not a good one.
    EXPECT_TRUE(t.readGood(0, 1, 1, QString(), bytes, 1, "ok", 10, Quality::Bad));
    EXPECT_EQ(t.take(10).at(0).second.quality, Quality::Bad);
    // arr[1]'s read given up: bad still, with its code and the failure's time.
    EXPECT_TRUE(t.readFailed(0, 41, "no reply", 20, true));
    VarSample s = t.take(10).at(0).second;
    EXPECT_EQ(s.quality, Quality::Bad);
    EXPECT_EQ(s.code, 41);
    EXPECT_EQ(s.timeMs, 20);
    EXPECT_EQ(s.value.toInt(), 1);
    // Both read, then arr[0] given up and arr[1] read again: stale, with the
    // failed value's code and the oldest good read's time.
    EXPECT_TRUE(t.readGood(0, 1, 1, QString(), bytes, 1, "ok", 30));
    t.take(10);
    EXPECT_TRUE(t.readFailed(0, 41, "no reply", 40));
    t.take(10);
    EXPECT_FALSE(t.readGood(0, 1, 1, QString(), bytes, 41, "no reply", 30, Quality::Stale)) << "no change";
    EXPECT_TRUE(t.readGood(0, 1, 1, QString(), bytes, 1, "ok", 30)) << "good again";
}

TEST(MqttVarTable, PublishesChangesOnceEach)
{
    MqttVarTable t(3);
    good(t, 2, 1);
    good(t, 0, 1);
    EXPECT_FALSE(good(t, 2, 1, 5)) << "the same value is no change";
    EXPECT_FALSE(good(t, 2, 9, 6)) << "already waiting: the newest value replaces it";
    QList<QPair<int, VarSample>> out = t.take(10);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].first, 2);
    EXPECT_EQ(out[0].second.value.toInt(), 9);
    EXPECT_EQ(out[0].second.timeMs, 6);
    EXPECT_EQ(out[1].first, 0);
    EXPECT_FALSE(t.anyDirty());

    // Heartbeat or reconnect: everything reported so far, nothing never read.
    t.markAllDirty();
    EXPECT_EQ(t.take(1).size(), 1);
    EXPECT_EQ(t.take(10).size(), 1);
}

} // namespace
