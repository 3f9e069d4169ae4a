// The host's writes and one-shot reads: refused when they cannot be made,
// ended once, a multi-block write ended by its last block, and the drops the
// driver makes after a failure followed station by station.
#include "RequestTracker.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

PollVar var(const char *name, int dataType, int regAddr, int station = 1)
{
    PollVar v;
    v.name = name;
    v.dataType = dataType;
    v.regAddr = regAddr;
    v.addrText = QString::number(regAddr, dataType == 0 ? 10 : 16);
    v.stationNo = station;
    return v;
}

PollVar several(PollVar v, int count)
{
    v.count = count;
    return v;
}

const PollVarList Vars = {var("level", 1, 0x100, 1),
                          var("run", 0, 25, 1),
                          var("ready", 0, 36, 1),
                          var("other", 1, 0x200, 2),
                          several(var("arr", 2, 0x300, 1), 8),
                          several(var("relays", 0, 28, 1), 4)};
const QList<int> Stations = {1, 1, 1, 2, 1, 1};

TEST(RequestTracker, RefusesWhatCannotBeSent)
{
    struct Case
    {
        QList<QPair<QString, QString>> writes;
        QStringList onces;
        const char *error;
    };
    const Case cases[] = {
        {{{"nosuch", "1"}}, {}, "--write: no variable \"nosuch\""},
        {{{"ready", "1"}}, {}, "bit 36 (\"ready\") cannot be written"},
        {{{"level", "abc"}}, {}, "--write level: "},
        // A write sets one value: of several, only the first.
        {{{"arr", "5"}}, {}, "--write: \"arr\" holds 4 values and a write sets one"},
        {{{"relays", "1"}}, {}, "--write: \"relays\" holds 4 values"},
        {{}, {"nosuch"}, "--once: no variable \"nosuch\""},
    };
    for (const Case &c : cases) {
        RequestTracker t;
        QString error;
        EXPECT_FALSE(t.prepare(c.writes, c.onces, Vars, Stations, &error));
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
    }
}

TEST(RequestTracker, ComesDueAndEndsOnce)
{
    RequestTracker t;
    QString error;
    ASSERT_TRUE(t.prepare({{"level", "5"}}, {" ready "}, Vars, Stations, &error));
    ASSERT_EQ(t.requests().size(), 2);
    EXPECT_EQ(t.writeCount(), 1);
    EXPECT_EQ(t.onceCount(), 1);
    EXPECT_NE(t.at(0).ownerId, t.at(1).ownerId);
    EXPECT_EQ(t.due(100, 500, 1000), QList<int>());
    EXPECT_EQ(t.due(600, 500, 1000), QList<int>({0}));
    EXPECT_EQ(t.due(1000, 500, 1000), QList<int>({0, 1}));

    t.markQueued(1, 1);
    EXPECT_TRUE(t.anyQueued());
    EXPECT_EQ(t.queuedOnce(t.at(1).ownerId), 1);
    EXPECT_EQ(t.queuedOnce(t.at(0).ownerId), -1);
    RequestFinish done;
    EXPECT_TRUE(t.finish(1, true, 1, QString(), &done));
    EXPECT_EQ(done.index, 1);
    EXPECT_FALSE(t.finish(1, false, 41, "late"));
    EXPECT_EQ(t.at(1).state, HostRequest::Ok);
    EXPECT_EQ(t.queuedOnce(t.at(1).ownerId), -1);
}

TEST(RequestTracker, AWriteEndsWithItsLastBlock)
{
    RequestTracker t;
    QString error;
    ASSERT_TRUE(t.prepare({{"level", "5"}}, {}, Vars, Stations, &error));
    const int id = t.at(0).ownerId;
    t.markQueued(0, 2);
    EXPECT_EQ(t.writeVars(RequestTracker::WriteOwnerKind, id), QList<int>({0}));
    EXPECT_TRUE(t.writeVars(RequestTracker::OnceOwnerKind, id).isEmpty());
    EXPECT_TRUE(t.writeBlockDone(RequestTracker::WriteOwnerKind, id, 1, true).isEmpty());
    const QList<RequestFinish> done = t.writeBlockDone(RequestTracker::WriteOwnerKind, id, 1, true);
    ASSERT_EQ(done.size(), 1);
    EXPECT_TRUE(done.first().ok);
    EXPECT_TRUE(t.writeBlockDone(RequestTracker::WriteOwnerKind, id, 1, true).isEmpty());
}

TEST(RequestTracker, AFailureDropsWhatTheDriverDrops)
{
    struct Case
    {
        bool multiStation;
        QList<int> dropped;
    };
    // Requests are kept writes first: level (station 1), other (station 2),
    // then the read of ready (station 1). The failed write of level takes the
    // read of its station with it; the write of station 2 only when the
    // driver serves one station.
    const Case cases[] = {{true, {0, 2}}, {false, {0, 1, 2}}};
    for (const Case &c : cases) {
        RequestTracker t;
        QString error;
        ASSERT_TRUE(t.prepare({{"level", "5"}, {"other", "6"}}, {"ready"}, Vars, Stations, &error));
        t.markQueued(0, 1);
        t.markQueued(1, 1);
        t.markQueued(2, 1);
        const QList<RequestFinish> done = t.dropAfterFailure(1, t.at(0).ownerId, 1, 41, c.multiStation);
        QList<int> indexes;
        for (const RequestFinish &f : done) {
            indexes.append(f.index);
            EXPECT_FALSE(f.ok);
            EXPECT_EQ(f.code, 41);
        }
        std::sort(indexes.begin(), indexes.end());
        EXPECT_EQ(indexes, c.dropped) << "multi-station " << c.multiStation;
        EXPECT_EQ(done.first().reason, QString("no reply"));
        EXPECT_EQ(done.last().reason, QString("dropped by the driver after a failed exchange"));
    }
}

TEST(RequestTracker, NamesWhatDidNotFinish)
{
    RequestTracker t;
    QString error;
    ASSERT_TRUE(t.prepare({{"level", "5"}, {"run", "1"}}, {"ready"}, Vars, Stations, &error));
    t.markQueued(0, 1);
    t.markQueued(2, 1);
    t.finish(2, true, 1, QString());
    const QList<RequestFinish> open = t.unfinished();
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].index, 0);
    EXPECT_EQ(open[0].reason, QString("unfinished"));
    EXPECT_EQ(open[1].index, 1);
    EXPECT_EQ(open[1].reason, QString("never queued"));
}

// A gateway takes writes and one-shot reads from a broker or a page for
// months: those that have finished are not kept. Each was, about 90 bytes
// and a place in every search of the list per request (+6 MB and a third
// more CPU after 60,000 reads from the web panel).
TEST(RequestTracker, RuntimeRequestsThatFinishedAreNotKept)
{
    RequestTracker t;
    QString error;
    ASSERT_TRUE(t.prepare({{"level", "5"}}, {"run"}, Vars, Stations, &error));
    for (int i = 0; i < 1000; ++i) {
        const int index = i % 2 ? t.addRuntimeOnce(1, 1) : t.addRuntimeWrite(3, 2, "7", encodeValue(1, "7"));
        t.markQueued(index, 1);
        ASSERT_TRUE(t.finish(index, i % 3 != 0, 1, QString()));
    }
    const int open = t.addRuntimeOnce(0, 1);
    t.markQueued(open, 1);
    EXPECT_EQ(t.at(open).kind, HostRequest::Once);
    // The command line's two and the open read: none of the thousand that finished.
    EXPECT_EQ(t.requests().size(), 3);
    EXPECT_EQ(t.queuedOnce(t.at(open).ownerId), open);
    EXPECT_EQ(t.writeCount(), 1);
    EXPECT_EQ(t.unfinished().size(), 3); // --write and --once never queued, and the open read
}

} // namespace

namespace {

// Writes that arrive during the run get their own owner ids and count as
// due work even after everything prepared had been handed over.
TEST(RequestTracker, TakesWritesDuringTheRunAndRepeatsAfterASettledSpell)
{
    RequestTracker t;
    QString error;
    ASSERT_TRUE(t.prepare({{"level", "5"}}, {}, Vars, Stations, &error));
    ASSERT_EQ(t.due(0, 0, 0), QList<int>{0});
    t.markQueued(0, 1);
    ASSERT_TRUE(t.finish(0, true, 1, QString()));
    EXPECT_TRUE(t.due(10, 0, 0).isEmpty());

    const int added = t.addRuntimeWrite(3, 2, "7", encodeValue(1, "7"));
    EXPECT_TRUE(t.at(added).runtime);
    EXPECT_NE(t.at(added).ownerId, t.at(0).ownerId);
    EXPECT_EQ(t.due(20, 0, 0), QList<int>{added});
    t.markQueued(added, 1);
    EXPECT_TRUE(t.due(30, 0, 0).isEmpty());
    // The repeated --write is due although nothing was waiting a moment ago.
    ASSERT_EQ(t.repeatWrites(), 1);
    EXPECT_EQ(t.due(40, 0, 0).size(), 1);
}

} // namespace
