// Run statistics: reply-time percentiles from the bounded histogram, frame
// loss, and the worst age of a variable.
#include "PollStatistics.h"

#include "Display.h"
#include "StatisticsReport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

namespace {

TEST(ReplyTimes, PercentilesAreExactBelow128UsAndWithinOnePercentAbove)
{
    ReplyTimes small;
    EXPECT_EQ(small.percentileUs(0.5), -1);
    for (int us = 1; us <= 100; ++us)
        small.add(us);
    EXPECT_EQ(small.percentileUs(0.5), 50);
    EXPECT_EQ(small.percentileUs(0.99), 99);
    EXPECT_EQ(small.maxUs(), 100);

    ReplyTimes large;
    for (int i = 1; i <= 1000; ++i)
        large.add(i * 1000); // 1 ms to 1 s
    EXPECT_NEAR(large.percentileUs(0.5), 500000, 5000);
    EXPECT_NEAR(large.percentileUs(0.99), 990000, 9900);
    EXPECT_EQ(large.maxUs(), 1000000);
    EXPECT_EQ(large.count(), 1000);
    // Never above the largest sample, however coarse the bucket.
    ReplyTimes one;
    one.add(1000001);
    EXPECT_EQ(one.percentileUs(0.5), 1000001);
}

TEST(PollStatistics, CountsFramesLossAndWorstAge)
{
    PollStatistics stats({"a", "b"});
    stats.exchange(true, 13, 20000);
    stats.exchange(false, 13, 21000); // a reply, refused
    stats.exchange(false, 0, 200000); // no reply: no reply time
    stats.exchange(true, 13, 22000);
    EXPECT_EQ(stats.framesSent(), 4);
    EXPECT_EQ(stats.framesGood(), 2);
    EXPECT_DOUBLE_EQ(stats.lossPercent(), 50);
    EXPECT_EQ(stats.replyTimes().count(), 3);
    EXPECT_EQ(stats.replyTimes().maxUs(), 22000);

    VarStatistics &a = stats.var(0);
    a.goodRead(100);
    a.goodRead(400);
    a.goodRead(500);
    EXPECT_EQ(a.worstAgeMs(600), 300);   // the gap from 100 to 400
    EXPECT_EQ(a.worstAgeMs(1500), 1000); // or the time since the last read
    EXPECT_EQ(stats.var(1).worstAgeMs(1500), -1);

    QJsonObject o;
    stats.addTo(&o, 1500);
    EXPECT_EQ(o["frames"].toObject()["no_reply"].toInt(), 1);
    EXPECT_EQ(o["frames"].toObject()["refused"].toInt(), 1);
    EXPECT_DOUBLE_EQ(o["frames"].toObject()["loss_pct"].toDouble(), 50);
    EXPECT_DOUBLE_EQ(o["reply_ms"].toObject()["max"].toDouble(), 22);
    const QJsonArray vars = o["var_stats"].toArray();
    ASSERT_EQ(vars.size(), 2);
    EXPECT_EQ(vars[0].toObject()["reads"].toInt(), 3);
    EXPECT_EQ(vars[0].toObject()["worst_age_ms"].toInt(), 1000);
    EXPECT_TRUE(vars[1].toObject()["worst_age_ms"].isNull());
    EXPECT_TRUE(vars[1].toObject()["last_code"].isNull());

    const QStringList lines = stats.lines(1500);
    ASSERT_EQ(lines.size(), 4); // the line, a heading and a row per variable
    EXPECT_TRUE(lines[0].contains("loss 50.0%")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("max 22.0 ms")) << lines[0].toStdString();
    EXPECT_TRUE(lines[3].contains("never")) << lines[3].toStdString();
}

// A frame the port failed before it was written never went out: it is not
// counted among the frames sent, nor as one without reply.
TEST(PollStatistics, AFrameNeverWrittenIsNotCountedAsSent)
{
    Display display(Display::Json);
    StatisticsReport report(&display, PollVarList(), 0);
    ExchangeReport r;
    r.sent.tx = QByteArray::fromHex("0501");
    r.sent.replyLen = 9;
    r.code = 0;
    r.outcome = OutcomeRetrying;
    r.sent.notSent = true;
    report.replyReceived(r);
    r.sent.notSent = false;
    r.rx = QByteArray::fromHex("060102030405060708");
    r.code = 1;
    r.outcome = OutcomeDone;
    report.replyReceived(r);

    QJsonObject o;
    SummaryText text;
    report.summarize(0, &o, &text);
    const QJsonObject frames = o["frames"].toObject();
    EXPECT_EQ(frames["sent"].toInt(), 1);
    EXPECT_EQ(frames["no_reply"].toInt(), 0);
    EXPECT_EQ(frames["not_sent"].toInt(), 1);
    EXPECT_DOUBLE_EQ(frames["loss_pct"].toDouble(), 0);
}

} // namespace
