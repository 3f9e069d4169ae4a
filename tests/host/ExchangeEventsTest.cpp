// What a user reads of a run: an exchange's event carries its bytes only when
// tracing, discarded bytes are named with their reason, and a request's
// result says how it ended (an unfinished one has no code).
#include "ExchangeEvents.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

ExchangeReport report()
{
    ExchangeReport r;
    r.seq = 3;
    r.sent.tMs = 1000;
    r.sent.tx = QByteArray::fromHex("0501");
    r.sent.replyLen = 9;
    r.rx = QByteArray::fromHex("06");
    r.replyMs = 1200;
    r.code = 71;
    r.outcome = OutcomeFailed;
    r.served.listKind = 0;
    r.served.hostText = "level";
    r.vars = QStringList{"level"};
    r.staleBytes = 4;
    r.staleReason = "waiting before the frame went out";
    return r;
}

TEST(ExchangeEvents, AnExchangeShowsItsBytesOnlyWhenTracedAndAlwaysWhatWasDiscarded)
{
    const QJsonObject plain = exchangeJson(report(), false);
    EXPECT_EQ(plain.value("event").toString(), QString("exchange"));
    EXPECT_EQ(plain.value("t_ms").toInt(), 1200);
    EXPECT_EQ(plain.value("rtt_ms").toInt(), 200);
    EXPECT_EQ(plain.value("outcome").toString(), QString("failed"));
    EXPECT_EQ(plain.value("code_text").toString(), QString("wrong reply length"));
    EXPECT_EQ(plain.value("vars").toArray().size(), 1);
    EXPECT_FALSE(plain.contains("tx"));
    EXPECT_EQ(plain.value("stale_bytes").toInt(), 4);
    EXPECT_EQ(plain.value("stale_reason").toString(), QString("waiting before the frame went out"));

    const QJsonObject traced = exchangeJson(report(), true);
    EXPECT_EQ(traced.value("tx").toString(), QString("05 01"));
    EXPECT_EQ(traced.value("rx").toString(), QString("06"));
    EXPECT_EQ(traced.value("stale_bytes").toInt(), 4);

    const QStringList lines = exchangeTrace(report());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("1.000 TX cyclic level frame 1/1: 05 01 (2 bytes, expecting 9)"));
    EXPECT_TRUE(lines[1].contains("06 (1 bytes in 200 ms) -> code 71 wrong reply length, failed"));
    EXPECT_FALSE(traced.contains("not_sent"));
}

// The port failed before the frame was written: the trace must not show it
// going out.
TEST(ExchangeEvents, AFrameTheLineNeverWroteIsNotTracedAsSent)
{
    ExchangeReport r = report();
    r.sent.notSent = true;
    r.rx.clear();
    const QStringList lines = exchangeTrace(r);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_FALSE(lines[0].contains(" TX ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith("1.000 NOT SENT cyclic level frame 1/1: 05 01")) << lines[0].toStdString();
    EXPECT_TRUE(exchangeJson(r, true).value("not_sent").toBool());
}

TEST(ExchangeEvents, DiscardedBytesAreNamedWithTheirReason)
{
    StaleBytes s;
    s.tMs = 2500;
    s.bytes = QByteArray::fromHex("06ff");
    s.reason = "late reply";
    const QJsonObject o = staleJson(s);
    EXPECT_EQ(o.value("stale_bytes").toInt(), 2);
    EXPECT_EQ(o.value("bytes").toString(), QString("06 FF"));
    EXPECT_EQ(o.value("reason").toString(), QString("late reply"));
    EXPECT_EQ(staleTrace(s), QString("2.500 DISCARDED 06 FF (2 bytes: late reply)"));
}

TEST(ExchangeEvents, AResultSaysHowTheRequestEnded)
{
    RequestEvent e;
    e.tMs = 3000;
    e.write = false;
    e.id = 4;
    e.var = "ready";
    e.dataType = 0;
    e.ok = true;
    e.code = 1;
    e.values = {1};
    EXPECT_EQ(resultJson(e).value("value").toInt(), 1);
    EXPECT_EQ(resultText(e), QString("3.000 one-shot read ready = 1"));

    e.write = true;
    e.valueText = "7";
    e.ok = false;
    e.code = 41;
    e.reason = "no reply";
    EXPECT_EQ(resultJson(e).value("event").toString(), QString("write_result"));
    EXPECT_EQ(resultJson(e).value("value").toString(), QString("7"));
    EXPECT_EQ(resultText(e), QString("3.000 write ready = 7 FAILED: no reply"));

    e.ok = true;
    e.code = 1;
    e.reason.clear();
    EXPECT_EQ(resultText(e), QString("3.000 write ready = 7 acknowledged"));
    EXPECT_TRUE(resultJson(e).value("acknowledged").toBool());
    e.unanswered = true; // to station 0 in variant B
    EXPECT_EQ(resultText(e), QString("3.000 write ready = 7 sent (station 0 answers no write: not acknowledged)"));
    EXPECT_FALSE(resultJson(e).value("acknowledged").toBool(true));

    e.unfinished = true;
    e.reason = "never queued";
    EXPECT_FALSE(resultJson(e).contains("code"));
    EXPECT_EQ(resultText(e), QString("3.000 write ready did not finish (never queued)"));
}

// A scaled value's raw is the register's own number as the variable reads
// it, so that the value is raw x scale + offset (6553.5 of an unsigned 65535,
// not of -1), and null where the value is: no read has fetched it (not the 0
// the cache starts with).
TEST(ExchangeEvents, ARawValueIsTheNumberTheValueIsMadeOf)
{
    const struct
    {
        ValueFormat format;
        QList<bool> read;
        QJsonValue value;
        QJsonValue raw;
    } cases[] = {
        {ValueFormat::Dec, {true, true}, QJsonArray({-0.1, 0.5}), QJsonArray({-1, 5})},
        {ValueFormat::Unsigned, {true, true}, QJsonArray({6553.5, 0.5}), QJsonArray({65535, 5})},
        {ValueFormat::Unsigned, {true, false}, QJsonArray({6553.5, QJsonValue()}), QJsonArray({65535, QJsonValue()})},
    };
    for (const auto &c : cases) {
        ValueUpdate u;
        u.var = "sa";
        u.dataType = 1;
        u.view = makeView(1, c.format, 0.1, 0, QString());
        u.values = {-1, 5};
        u.read = c.read;
        const QJsonObject o = valueJson(u);
        EXPECT_EQ(o.value("value"), c.value) << QJsonDocument(o).toJson().constData();
        EXPECT_EQ(o.value("raw"), c.raw) << QJsonDocument(o).toJson().constData();
    }
}

} // namespace
