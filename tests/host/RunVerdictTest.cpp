// The exit code of a run, from what its exchanges and requests came to.
#include "RunStats.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(RunVerdict, FromExchangesAndRequests)
{
    struct Step
    {
        ExchangeOutcome outcome;
        qint64 atMs;
    };
    struct Case
    {
        const char *what;
        QList<Step> steps;
        int writesRequested, writesOk, writesFailed;
        qint64 endMs;
        int expected;
    };
    const qint64 window = 3000;
    const Case cases[] = {
        {"no exchange at all", {}, 0, 0, 0, 10000, ExitLinkFailed},
        {"only failures", {{OutcomeRetrying, 100}, {OutcomeFailed, 300}}, 0, 0, 0, 10000, ExitLinkFailed},
        {"all good", {{OutcomeDone, 100}, {OutcomePartial, 9900}}, 0, 0, 0, 10000, ExitOk},
        {"trouble at the end, shorter than the window",
         {{OutcomeDone, 8000}, {OutcomeFailed, 9000}},
         0,
         0,
         0,
         10000,
         ExitOk},
        {"trouble at the end, as long as the window",
         {{OutcomeDone, 7000}, {OutcomeFailed, 9000}},
         0,
         0,
         0,
         10000,
         ExitLinkFailed},
        {"trouble long ago, success since", {{OutcomeFailed, 100}, {OutcomeDone, 9990}}, 0, 0, 0, 10000, ExitOk},
        {"a quiet end is no trouble", {{OutcomeDone, 1000}}, 0, 0, 0, 10000, ExitOk},
        {"write acknowledged", {{OutcomeDone, 100}}, 2, 2, 0, 10000, ExitOk},
        {"write failed", {{OutcomeDone, 100}}, 2, 1, 1, 10000, ExitRequestFailed},
        {"write unfinished", {{OutcomeDone, 100}}, 1, 0, 0, 10000, ExitRequestFailed},
        {"dead link beats a failed write", {{OutcomeFailed, 100}}, 1, 0, 1, 10000, ExitLinkFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunStats s;
        for (const Step &step : c.steps)
            s.record(step.outcome, step.atMs);
        s.writesRequested = c.writesRequested;
        s.writesOk = c.writesOk;
        s.writesFailed = c.writesFailed;
        EXPECT_EQ(runVerdict(s, c.endMs, window), c.expected);
    }
}

TEST(RunVerdict, UnfinishedOneShotReadFailsTheRun)
{
    RunStats s;
    s.record(OutcomeDone, 100);
    s.onceRequested = 1;
    EXPECT_EQ(runVerdict(s, 1000, 3000), ExitRequestFailed);
    s.onceOk = 1;
    EXPECT_EQ(runVerdict(s, 1000, 3000), ExitOk);
}

TEST(RunVerdict, CountsEveryKindOfExchange)
{
    RunStats s;
    for (ExchangeOutcome o : {OutcomeDone, OutcomePartial, OutcomeRetrying, OutcomeRetrying, OutcomeFailed})
        s.record(o, 1);
    EXPECT_EQ(s.exchanges, 5);
    EXPECT_EQ(s.successes, 2);
    EXPECT_EQ(s.retries, 2);
    EXPECT_EQ(s.failures, 1);
    const QJsonObject j = summaryJson(s, 1234, ExitOk);
    EXPECT_EQ(j["event"].toString(), "summary");
    EXPECT_EQ(j["exchanges"].toInt(), 5);
    EXPECT_EQ(j["retries"].toInt(), 2);
    EXPECT_EQ(j["exit_code"].toInt(), 0);
}

// A line that runs for weeks passes 2^31 exchanges (at 115200 baud in about
// 50 days): the counts go on, in the summary's text and JSON alike. As ints
// they turned negative there, and the loss with them.
TEST(RunVerdict, CountsGoOnPastTwoToThe31)
{
    RunStats s;
    s.exchanges = s.successes = 2147483647;
    s.record(OutcomeDone, 1000);
    s.record(OutcomeFailed, 1000);
    EXPECT_EQ(s.exchanges, Q_INT64_C(2147483649));
    const QJsonObject j = summaryJson(s, 1000, runVerdict(s, 1000, 3000));
    EXPECT_EQ(j["exchanges"].toDouble(), 2147483649.0);
    EXPECT_EQ(j["successes"].toDouble(), 2147483648.0);
    EXPECT_EQ(j["exit_code"].toInt(), ExitOk);
    EXPECT_TRUE(summaryText(s, 1000, ExitOk).contains("2147483649 exchanges, 2147483648 successes, 1 failures"));
    EXPECT_GT(lossPercent(s), 0);
}

// A loss just over --max-loss reads as over it, not as the limit itself.
TEST(RunVerdict, ALossIsShownOnItsSideOfTheLimit)
{
    const struct
    {
        double percent, limit;
        const char *text;
    } cases[] = {
        {25.0, 20, "25.0"},   {20.04, 20, "20.04"}, {20.0004, 20, "20.0004"},
        {19.96, 20, "19.96"}, {20.0, 20, "20.0"},   {0.02, 0, "0.02"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(percentText(c.percent, c.limit), QString(c.text)) << c.percent;
}

} // namespace
