// What the poll tool's web panel keeps between the poll loop and the page:
// bounded history, checked requests, events that name the page's tickets.
#include "host/web/PanelState.h"
#include "host/PollStatistics.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {

QList<PanelVarDef> defs()
{
    PanelVarDef speed;
    speed.name = "speed";
    speed.dataType = 1;
    speed.address = "110";
    speed.view = makeView(1, ValueFormat::Dec, 1, 0, QString());
    PanelVarDef run;
    run.name = "run";
    run.dataType = 0;
    run.address = "25";
    run.regAddr = 25;
    run.view = makeView(0, ValueFormat::Dec, 1, 0, QString());
    PanelVarDef ready;
    ready.name = "ready";
    ready.dataType = 0;
    ready.address = "36";
    ready.regAddr = 36;
    ready.view = makeView(0, ValueFormat::Dec, 1, 0, QString());
    PanelVarDef setpoint;
    setpoint.name = "setpoint";
    setpoint.dataType = 5;
    setpoint.address = "300";
    setpoint.view = makeView(5, ValueFormat::Dec, 1, 0, QString());
    PanelVarDef arr;
    arr.name = "arr";
    arr.dataType = 1;
    arr.address = "120";
    arr.count = 4;
    arr.view = makeView(1, ValueFormat::Dec, 1, 0, QString());
    return {speed, run, ready, setpoint, arr};
}

TEST(PanelState, HistoryIsARingOfTheNewestPoints)
{
    PanelState s(defs());
    const int n = PanelState::historyCapacity + 500;
    for (int k = 0; k < n; ++k)
        s.value(0, k * 10, {double(k)});
    const QList<PanelPoint> h = s.history(0);
    ASSERT_EQ(h.size(), PanelState::historyCapacity);
    EXPECT_EQ(h.first().value, double(n - PanelState::historyCapacity));
    EXPECT_EQ(h.last().value, double(n - 1));
    for (int k = 1; k < h.size(); ++k)
        ASSERT_LT(h.at(k - 1).tMs, h.at(k).tMs);
}

TEST(PanelState, UnchangedReadsAddPointsAtTheSpacing)
{
    PanelState s(defs());
    s.value(0, 0, {5});
    for (qint64 t = 10; t <= 1000; t += 10)
        s.exchange(t, OutcomeDone, 1, 0, {0});
    // 0, then one every historySpacingMs (the last read's point comes with the next).
    EXPECT_EQ(s.history(0).size(), 1000 / PanelState::historySpacingMs);

    const QList<PanelRow> rows = s.rows(false);
    EXPECT_EQ(rows.at(0).reads, 100u);
    EXPECT_EQ(rows.at(0).lastGoodMs, 1000);

    // A frame of a request in several frames counts; a write exchange does not.
    s.exchange(1100, OutcomePartial, 1, 0, {1});
    s.exchange(1200, OutcomeDone, 1, 0, {1}, false);
    s.exchange(1300, OutcomeFailed, 41, -1, {1}, false);
    const PanelRow bit = s.rows(false).at(1);
    EXPECT_EQ(bit.reads, 1u);
    EXPECT_EQ(bit.lastGoodMs, 1100);
    EXPECT_EQ(bit.failures, 0u);
    EXPECT_EQ(bit.code, 41);

    // A read that brings a new value draws the new value at its time, never
    // the old one.
    s.exchange(2000, OutcomeDone, 1, 0, {0});
    s.value(0, 2000, {6});
    s.exchange(3000, OutcomeDone, 1, 0, {0});
    for (const PanelPoint &p : s.history(0))
        EXPECT_TRUE(p.value == 6 || p.tMs < 2000) << p.tMs << " " << p.value;
}

// A variable of several values is read one value an exchange: its row has
// the code and age of its worst value, never those of the last good read of
// any of them.
TEST(PanelState, AVariableOfSeveralValuesShowsItsWorstValue)
{
    PanelState s(defs());
    const struct
    {
        qint64 tMs;
        ExchangeOutcome outcome;
        int code;
        VarHealth health; // as the poll loop reports it
        int shownCode;
        qint64 shownGoodMs;
    } steps[] = {
        {100, OutcomeDone, 1, {1, -1, false}, 1, -1},       // [0] read, [1] not yet
        {200, OutcomeDone, 1, {1, 100, false}, 1, 100},     // [1] read
        {300, OutcomeFailed, 41, {41, 100, true}, 41, 100}, // [0] given up
        {400, OutcomeDone, 1, {41, 100, true}, 41, 100},    // [1] read again
        {500, OutcomeDone, 1, {1, 400, false}, 1, 400},     // [0] read again
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.tMs);
        s.exchange(step.tMs, step.outcome, step.code, 0, {3}, true, {step.health});
        if (step.outcome == OutcomeDone)
            s.value(3, step.tMs, {1.5, double(step.tMs)});
        const PanelRow row = s.rows(false).at(3);
        EXPECT_EQ(row.code, step.shownCode);
        EXPECT_EQ(row.lastGoodMs, step.shownGoodMs);
    }
}

TEST(PanelState, ReplyTimesLeaveOutExchangesWithoutAReply)
{
    PanelState s(defs());
    EXPECT_EQ(s.link().rttMedianMs, -1);
    for (int k = 0; k < 98; ++k)
        s.exchange(k, OutcomeDone, 1, 1500, {0});
    s.exchange(98, OutcomeDone, 1, 9000, {0});
    s.exchange(99, OutcomeDone, 1, 9000, {0});
    for (int k = 0; k < 50; ++k)
        s.exchange(200 + k, OutcomeRetrying, 0, -1, {0}); // timeouts
    const PanelLink l = s.link();
    EXPECT_DOUBLE_EQ(l.rttMedianMs, 1.5);
    EXPECT_DOUBLE_EQ(l.rttP99Ms, 9.0);
    EXPECT_EQ(l.exchanges, 150);
    EXPECT_EQ(l.retries, 50);
}

// The page's median and 99th percentile are the run statistics' (the nearest
// rank), so that the page and the summary agree: an even count, half the
// replies late, a single slow one.
TEST(PanelState, ReplyTimePercentilesAreTheStatisticsOnes)
{
    const struct
    {
        const char *what;
        QVector<QPair<int, int>> runs; // so many replies of so many microseconds
    } cases[] = {
        {"half late", {{50, 20}, {50, 120}}},
        {"one slow of 100", {{99, 40}, {1, 125}}},
        {"four", {{1, 10}, {1, 20}, {1, 30}, {1, 40}}},
        {"three", {{1, 30}, {1, 10}, {1, 20}}},
    };
    for (const auto &c : cases) {
        PanelState s(defs());
        ReplyTimes times;
        qint64 t = 0;
        for (const auto &run : c.runs) {
            for (int k = 0; k < run.first; ++k) {
                s.exchange(++t, OutcomeDone, 1, run.second, {0});
                times.add(run.second);
            }
        }
        const PanelLink l = s.link();
        EXPECT_DOUBLE_EQ(l.rttMedianMs, times.percentileUs(0.5) / 1000.0) << c.what;
        EXPECT_DOUBLE_EQ(l.rttP99Ms, times.percentileUs(0.99) / 1000.0) << c.what;
    }
}

// Each exchange counts in the second it happened in, on either side of a
// second's edge and when a second is skipped or met again after the ring
// has gone round.
TEST(PanelState, TheHealthStripCountsEachExchangeInItsSecond)
{
    PanelState s(defs());
    const qint64 ring = PanelState::healthSeconds * 1000;
    const struct
    {
        qint64 tMs;
        ExchangeOutcome outcome;
    } exchanges[] = {
        {0, OutcomeDone},           {999, OutcomeRetrying}, {1000, OutcomeDone},       {1999, OutcomeFailed},
        {3000, OutcomeDone},        {3001, OutcomeDone},    {ring + 500, OutcomeDone}, {ring + 3500, OutcomeRetrying},
        {ring + 3999, OutcomeDone},
    };
    for (const auto &e : exchanges)
        s.exchange(e.tMs, e.outcome, 1, 1000, {0});
    s.started(ring + 4000);
    // second: good, retries, failed
    const QList<PanelSecond> h = s.health(PanelState::healthSeconds);
    QMap<qint64, QVector<quint32>> seen;
    for (const PanelSecond &b : h) {
        if (b.good + b.retries + b.failed > 0)
            seen[b.second] = {b.good, b.retries, b.failed};
    }
    const QMap<qint64, QVector<quint32>> expected = {
        {PanelState::healthSeconds, {1, 0, 0}},     // second 0 went with the ring's turn
        {PanelState::healthSeconds + 3, {1, 1, 0}}, // second 3 too
    };
    EXPECT_EQ(seen, expected);
    PanelState early(defs());
    for (const auto &e : exchanges) {
        if (e.tMs < ring)
            early.exchange(e.tMs, e.outcome, 1, 1000, {0});
    }
    early.started(3999);
    QMap<qint64, QVector<quint32>> first;
    for (const PanelSecond &b : early.health(10)) {
        if (b.good + b.retries + b.failed > 0)
            first[b.second] = {b.good, b.retries, b.failed};
    }
    const QMap<qint64, QVector<quint32>> firstExpected = {{0, {1, 1, 0}}, {1, {1, 0, 1}}, {3, {2, 0, 0}}};
    EXPECT_EQ(first, firstExpected);
}

TEST(PanelState, RequestsAreCheckedAsTheCommandLineChecksThem)
{
    const struct
    {
        bool write;
        const char *name;
        const char *value;
        bool writesOn;
        bool ok;
    } cases[] = {
        {true, "speed", "42", true, true},
        {true, "speed", "0x2A", true, true},
        {true, "speed", "42", false, false},   // writes off
        {true, "speed", "70000", true, false}, // out of range
        {true, "speed", "", true, false},
        {true, "nothing", "1", true, false},
        {true, "run", "1", true, true},    // a writable bit
        {true, "ready", "1", true, false}, // a read-only bit
        {false, "ready", "", false, true}, // one-shot reads need no writes
        {true, "setpoint", "12.5", true, true},
        {true, "setpoint", "1.05", true, false}, // the device would hold 1.5
        {false, "nothing", "", true, false},
        {true, "arr", "5", true, false}, // a write would set its first value alone
        {false, "arr", "", false, true},
    };
    for (const auto &c : cases) {
        PanelState s(defs());
        int ticket = 0;
        QString error;
        EXPECT_EQ(s.submit(c.write, c.name, c.value, c.writesOn, &ticket, &error), c.ok)
            << c.name << "=" << c.value << ": " << error.toStdString();
        EXPECT_EQ(s.takeRequests().size(), c.ok ? 1 : 0);
        EXPECT_EQ(error.isEmpty(), c.ok);
    }
}

TEST(PanelState, TheRequestQueueIsBounded)
{
    PanelState s(defs());
    int ticket = 0;
    QString error;
    for (int k = 0; k < PanelState::requestCapacity; ++k)
        ASSERT_TRUE(s.submit(false, "speed", QString(), false, &ticket, &error));
    EXPECT_FALSE(s.submit(false, "speed", QString(), false, &ticket, &error));
    EXPECT_EQ(s.takeRequests().size(), PanelState::requestCapacity);
    EXPECT_TRUE(s.submit(false, "speed", QString(), false, &ticket, &error));
}

// At the run's end the requests the poll loop never took are handed back (to
// be answered), and one that comes after would never be taken: it is refused.
TEST(PanelState, TheRunsEndHandsBackWaitingRequestsAndRefusesLaterOnes)
{
    PanelState s(defs());
    int first = 0, second = 0;
    QString error;
    ASSERT_TRUE(s.submit(true, "speed", "7", true, &first, &error));
    ASSERT_TRUE(s.submit(false, "run", QString(), true, &second, &error));
    const QList<PanelRequest> left = s.close();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left.at(0).ticket, first);
    EXPECT_EQ(left.at(1).ticket, second);
    EXPECT_TRUE(s.takeRequests().isEmpty());
    int later = 0;
    EXPECT_FALSE(s.submit(false, "speed", QString(), true, &later, &error));
    EXPECT_TRUE(s.takeRequests().isEmpty());
}

TEST(PanelState, EventsOfAPageRequestCarryItsTicketAndTheLogIsBounded)
{
    PanelState s(defs());
    int ticket = 0;
    QString error;
    ASSERT_TRUE(s.submit(true, "speed", "7", true, &ticket, &error));
    s.linkTicket(ticket, 41);
    QJsonObject queued{{"event", "write_queued"}, {"id", 41}};
    QJsonObject other{{"event", "write_queued"}, {"id", 40}};
    s.event(queued);
    s.event(other);
    const QList<QJsonObject> events = s.eventsAfter(0, 10);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0).value("ticket").toInt(), ticket);
    EXPECT_FALSE(events.at(1).contains("ticket"));

    for (int k = 0; k < PanelState::eventCapacity + 10; ++k)
        s.event(QJsonObject{{"event", "start"}});
    const QList<QJsonObject> all = s.eventsAfter(0, 100000);
    EXPECT_EQ(all.size(), PanelState::eventCapacity);
    EXPECT_EQ(s.eventsAfter(all.last().value("seq").toDouble() - 3, 100).size(), 3);
}

} // namespace
