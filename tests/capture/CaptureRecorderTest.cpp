// The capture of a poll run as its hooks report it: bytes the host threw away
// around an exchange are recorded where they were on the line, before the
// request or between it and its reply, however quickly the exchange went.
#include "host/CaptureReader.h"
#include "host/CaptureRecorder.h"
#include "tests/capture/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

using namespace Capture;

namespace {

// A recorder writing t.pcap in a directory of its own, its run started.
class CaptureRecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        options.varsFile = dir.filePath("vars.json");
        recorder.reset(new CaptureRecorder(options, PollVarList(), false));
        QString error;
        ASSERT_TRUE(recorder->open(path(), 0, QString(), &error)) << error.toStdString();
        recorder->runStarted(RunStart());
    }
    QString path() const { return dir.filePath("t.pcap"); }

    QTemporaryDir dir;
    PollOptions options;
    std::unique_ptr<CaptureRecorder> recorder;
};

TEST_F(CaptureRecorderTest, DiscardedBytesAreRecordedWhereTheyWereOnTheLine)
{
    // One exchange within one millisecond of the run's clock, as on a fast line.
    StaleBytes waiting;
    waiting.tMs = 5;
    waiting.bytes = fromHex("AA");
    recorder->staleDiscarded(waiting);
    SentFrame sent;
    sent.tMs = 5;
    sent.tx = fromHex("08 00 10 B0 04 00 11 01 00 DE");
    sent.replyLen = 13;
    sent.var.dataType = 1;
    recorder->frameSent(sent);
    StaleBytes turnedDown; // taken for the reply, and did not echo the request
    turnedDown.tMs = 5;
    turnedDown.bytes = fromHex("BB CC");
    recorder->staleDiscarded(turnedDown);
    ExchangeReport report;
    report.sent = sent;
    report.rx = fromHex("0B 00 10 B0 04 00 11 01 00 02 00 07 DF");
    report.replyMs = 5;
    report.replyUs = 300;
    report.code = 1;
    report.outcome = OutcomeDone;
    recorder->replyReceived(report);
    recorder->runEnded(QJsonObject(), SummaryText());

    const CaptureFile c = readCaptureFile(path());
    ASSERT_TRUE(c.ok()) << c.error.toStdString();
    ASSERT_EQ(c.exchanges.size(), 1);
    EXPECT_EQ(c.exchanges.at(0).stale, QList<QByteArray>{fromHex("AA")});
    EXPECT_EQ(c.exchanges.at(0).staleDuring, QList<QByteArray>{fromHex("BB CC")});
    EXPECT_EQ(c.exchanges.at(0).replyBytes, report.rx);
    EXPECT_EQ(c.exchanges.at(0).request.flags, 0);
}

TEST_F(CaptureRecorderTest, AFrameTheLineFailedToWriteIsMarkedNotSent)
{
    ExchangeReport report;
    report.sent.tx = fromHex("08 00 10 B0 04 00 11 01 00 DE");
    report.sent.replyLen = 13;
    report.sent.var.dataType = 1;
    report.sent.notSent = true;
    report.code = 0;
    recorder->frameSent(report.sent);
    recorder->replyReceived(report);
    recorder->runEnded(QJsonObject(), SummaryText());

    const CaptureFile c = readCaptureFile(path());
    ASSERT_TRUE(c.ok()) << c.error.toStdString();
    ASSERT_EQ(c.exchanges.size(), 1);
    EXPECT_EQ(c.exchanges.at(0).request.flags, int(NotSent));
    EXPECT_EQ(c.exchanges.at(0).reply.flags, NotSent | ReplyShort);
}

} // namespace
