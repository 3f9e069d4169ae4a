// The capture of a poll run as its hooks report it: bytes the host threw away
// around an exchange are recorded where they were on the line, before the
// request or between it and its reply, however quickly the exchange went.
#include "host/CaptureReader.h"
#include "host/CaptureRecorder.h"
#include "tests/capture/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

#include <sys/syscall.h>
#include <unistd.h>

// Every fsync of this program is counted on its way to the kernel: what the
// recorder syncs cannot be seen otherwise short of pulling the plug.
static std::atomic<int> fsyncs(0);
extern "C" int fsync(int fd)
{
    ++fsyncs;
    return int(syscall(SYS_fsync, fd));
}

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

// The last records before a pause (the line gone away, the refreshes going
// on) are synced at a refresh once the last sync is a second old; they
// waited for the next record, for as long as the line was away, and a
// pulled plug lost them.
TEST_F(CaptureRecorderTest, TheLastRecordsBeforeAPauseAreSyncedAtARefresh)
{
    ExchangeReport report;
    report.sent.tx = fromHex("08 00 10 B0 04 00 11 01 00 DE");
    report.sent.replyLen = 13;
    report.sent.var.dataType = 1;
    report.rx = fromHex("0B 00 10 B0 04 00 11 01 00 02 00 07 DF");
    report.code = 1;
    recorder->frameSent(report.sent);
    recorder->replyReceived(report); // within a second of the note: not synced yet
    const int before = fsyncs;
    QThread::msleep(1100);
    recorder->tick(PollSnapshot());
    EXPECT_GT(fsyncs, before);
    // Nothing new: nothing to sync.
    const int after = fsyncs;
    QThread::msleep(1100);
    recorder->tick(PollSnapshot());
    EXPECT_EQ(fsyncs, after);
    recorder->runEnded(QJsonObject(), SummaryText());
}

} // namespace
