// Writes from the broker: the checks of --write, one application per
// correlation id, and no retained or anonymous requests.
#include "WriteIntake.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

PollVarList vars()
{
    PollVar level;
    level.name = "level";
    level.dataType = 1;
    PollVar ready;
    ready.name = "ready";
    ready.dataType = 0;
    ready.regAddr = 36;
    PollVar run;
    run.name = "run";
    run.dataType = 0;
    run.regAddr = 25;
    PollVar setpoint;
    setpoint.name = "setpoint";
    setpoint.dataType = 5;
    PollVar arr;
    arr.name = "arr";
    arr.dataType = 1;
    arr.count = 4;
    return {level, ready, run, setpoint, arr};
}

TEST(WriteIntake, RefusesWhatWriteWouldRefuseAndSaysWhy)
{
    WriteIntake intake(vars());
    struct Case
    {
        const char *name;
        const char *payload;
        const char *why;
    };
    const Case cases[] = {
        {"speed", "1", "no variable \"speed\""},
        {"ready", "1", "cannot be written"},
        {"arr", "5", "\"arr\" holds 4 values and a write sets one"},
        {"level", "70000", ""},
        {"level", "{\"nothing\": 1}", "\"value\""},
        {"setpoint", "-3.25", "the device would hold 65533.25, not -3.25: negative values cannot be carried"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteOutcome out;
        const QByteArray corr = QByteArray::number(++n);
        EXPECT_EQ(intake.receive(c.name, c.payload, corr, false, 0, &out), WriteIntake::Refused);
        EXPECT_EQ(out.kind, WriteOutcome::Refused);
        EXPECT_TRUE(out.reason.contains(c.why)) << out.reason.toStdString();
        EXPECT_FALSE(out.reason.isEmpty());
    }
    EXPECT_TRUE(intake.take().isEmpty());
}

TEST(WriteIntake, AppliesEachRequestOnce)
{
    WriteIntake intake(vars());
    WriteOutcome out;
    ASSERT_EQ(intake.receive("level", "{\"value\": -5}", "req-1", false, 0, &out), WriteIntake::Accepted);
    // QoS 1 delivered it again before it finished: nothing to do, nothing to say.
    EXPECT_EQ(intake.receive("level", "-5", "req-1", false, 0, &out), WriteIntake::RepeatedOpen);
    EXPECT_TRUE(intake.waiting());
    const QList<WriteOrder> orders = intake.take();
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders[0].varIndex, 0);
    EXPECT_EQ(orders[0].valueText, "-5");
    EXPECT_EQ(orders[0].encoded.bytes, QByteArray("\xFB\xFF", 2));
    EXPECT_FALSE(intake.waiting());

    const WriteOutcome done = intake.finish(orders[0], WriteOutcome::Acknowledged, 1, QString(), 0);
    EXPECT_EQ(done.kind, WriteOutcome::Acknowledged);
    // After it finished: its result again, marked as a repeat, and still not applied again.
    EXPECT_EQ(intake.receive("level", "-5", "req-1", false, 0, &out), WriteIntake::Repeated);
    EXPECT_EQ(out.kind, WriteOutcome::Acknowledged);
    EXPECT_TRUE(out.duplicate);
    EXPECT_TRUE(intake.take().isEmpty());
    // The same id for another variable is another request.
    EXPECT_EQ(intake.receive("run", "0", "req-1", false, 0, &out), WriteIntake::Accepted);
}

TEST(WriteIntake, TakesEngineeringValues)
{
    PollVar level;
    level.name = "level";
    level.look().scale = 0.1;
    level.look().unit = "bar";
    WriteIntake intake({level});
    WriteOutcome out;
    ASSERT_EQ(intake.receive("level", "32.1", "a", false, 0, &out), WriteIntake::Accepted) << out.reason.toStdString();
    EXPECT_EQ(intake.take().value(0).encoded.bytes, QByteArray("\x41\x01", 2)); // 321
    EXPECT_EQ(intake.receive("level", "32.15", "b", false, 0, &out), WriteIntake::Refused);
}

TEST(WriteIntake, NeverAppliesRetainedOrUnidentifiedRequests)
{
    WriteIntake intake(vars());
    WriteOutcome out;
    EXPECT_EQ(intake.receive("level", "1", "a", true, 0, &out), WriteIntake::Refused);
    EXPECT_TRUE(out.reason.contains("retained"));
    EXPECT_EQ(intake.receive("level", "1", QByteArray(), false, 0, &out), WriteIntake::Refused);
    EXPECT_TRUE(out.reason.contains("correlation"));
    EXPECT_TRUE(intake.take().isEmpty());
}

TEST(WriteIntake, BoundsWritesUnderWay)
{
    WriteIntake intake(vars(), 2, 100);
    WriteOutcome out;
    EXPECT_EQ(intake.receive("level", "1", "a", false, 0, &out), WriteIntake::Accepted);
    EXPECT_EQ(intake.receive("level", "2", "b", false, 0, &out), WriteIntake::Accepted);
    EXPECT_EQ(intake.receive("level", "3", "c", false, 0, &out), WriteIntake::Refused);
    EXPECT_TRUE(out.reason.contains("busy"));
    const QList<WriteOrder> orders = intake.take();
    intake.finish(orders[0], WriteOutcome::Failed, 41, "no reply", 0);
    EXPECT_EQ(intake.receive("level", "4", "d", false, 0, &out), WriteIntake::Accepted);
}

TEST(WriteIntake, KeepsNothingOfAnOversizedRequest)
{
    // The outcome of each request is remembered; one that held the payload
    // (twice: as the value and in the reason) took 80 MB for a 20 MB payload,
    // and a few dozen of them ended the gateway for want of memory. The
    // correlation data is remembered too: 4,096 of 65,535 bytes were 256 MB.
    WriteIntake intake(vars());
    const QByteArray huge(5 * 1000 * 1000, '7');
    struct Case
    {
        QByteArray payload;
        const char *var;
        QByteArray correlation;
        const char *why;
        bool remembered;
    };
    const QByteArray unknown(60000, 'n');
    const Case cases[] = {
        {huge, "level", "req", "the payload is 5000000 bytes; a write request takes at most 4096", true},
        {"{\"value\": \"" + huge + "\"}", "setpoint", "req", "at most 4096", true},
        {"1", unknown.constData(), "req", "no variable", false},
        {"1", "level", QByteArray(65535, 'c'),
         "the correlation data is 65535 bytes; a write request takes at most 1024", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        WriteOutcome out;
        EXPECT_EQ(intake.receive(c.var, c.payload, c.correlation, false, 0, &out), WriteIntake::Refused);
        EXPECT_TRUE(out.reason.contains(c.why)) << out.reason.left(200).toStdString();
        EXPECT_LT(out.valueText.size() + out.reason.size(), 61000);
        // A repeat: the short refusal remembered, or refused again (unremembered) as often as it comes.
        EXPECT_EQ(intake.receive(c.var, c.payload, c.correlation, false, 0, &out),
                  c.remembered ? WriteIntake::Repeated : WriteIntake::Refused);
        EXPECT_EQ(out.duplicate, c.remembered);
    }
    EXPECT_TRUE(intake.take().isEmpty());
    // A value and correlation data at their limits are still taken.
    WriteOutcome out;
    const QByteArray padded = "7" + QByteArray(WriteIntake::MaxSetPayloadBytes - 1, ' ');
    EXPECT_EQ(intake.receive("level", padded, "ok", false, 0, &out), WriteIntake::Accepted) << out.reason.toStdString();
    EXPECT_EQ(intake.receive("level", "7", QByteArray(WriteIntake::MaxCorrelationBytes, 'c'), false, 0, &out),
              WriteIntake::Accepted)
        << out.reason.toStdString();
}

TEST(WriteIntake, RequestsAtTheEndOfTheRunAreAnswered)
{
    // Taken in after the poll loop's last look, they went nowhere, and their
    // senders heard nothing.
    WriteIntake intake(vars());
    WriteOutcome out;
    ASSERT_EQ(intake.receive("level", "5", "late", false, 0, &out), WriteIntake::Accepted);
    const QList<WriteOrder> left = intake.close();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].correlation, "late");
    EXPECT_FALSE(intake.waiting());
    EXPECT_EQ(intake.receive("level", "6", "later", false, 0, &out), WriteIntake::Refused);
    EXPECT_TRUE(out.reason.contains("the gateway is stopping")) << out.reason.toStdString();
    EXPECT_TRUE(intake.take().isEmpty());
}

} // namespace
