// A capture of a run against the simulator with corrupt and late replies, read
// by the real tshark with tools/wireshark/corvalin.lua: every frame decodes,
// the frames are the ones the simulator logged, the decoded fields agree with
// what the host and the device knew, and exactly the replies the simulator
// corrupted carry a bad checksum.
#include "host/CaptureReader.h"
#include "tests/trace/TraceRun.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSet>

namespace {

enum Col {
    Number,
    Decoded,
    Direction,
    Exchange,
    Payload,
    ChecksumStatus,
    Kind,
    DataType,
    Station,
    Address,
    Value,
    Float,
    Result,
    RequestIn,
    Stale,
    Epoch,
    ReplyTime
};
const QStringList Fields = {"frame.number",     "corvalin.decoded",         "corvalin.direction", "corvalin.exchange",
                            "corvalin.payload", "corvalin.checksum.status", "corvalin.kind",      "corvalin.data_type",
                            "corvalin.station", "corvalin.address",         "corvalin.value",     "corvalin.float",
                            "corvalin.result",  "corvalin.request_in",      "corvalin.stale",     "frame.time_epoch",
                            "corvalin.time"};

// A time tshark prints as seconds with nine decimals, in nanoseconds.
qint64 nanoseconds(const QString &text)
{
    const QStringList parts = text.split('.');
    return parts.value(0).toLongLong() * 1000000000LL + parts.value(1).leftJustified(9, '0').toLongLong();
}

class TsharkReadsTheCapture : public ::testing::TestWithParam<const char *>
{
protected:
    QTemporaryDir dir;
};

TEST_P(TsharkReadsTheCapture, EveryFrameDecodesAsTheSimulatorLoggedIt)
{
    ASSERT_TRUE(dir.isValid());
    const PollRun run =
        capturedPoll(dir, "line",
                     {"--variant", GetParam(), "--duration", "2.5", "--timeout", "60", "--retries", "3", "--write-at",
                      "0.5", "--write", "level=321", "--write", "setting=42.5", "--write", "run=1"},
                     "--seed 11 --corrupt 0.08 --delay 0.05:150");
    ASSERT_NE(run.exitCode, -1);
    const Capture::CaptureFile file = Capture::readCaptureFile(run.pcap);
    ASSERT_TRUE(file.ok()) << file.error.toStdString();
    ASSERT_GT(file.exchanges.size(), 50);

    const QList<QStringList> rows = tsharkFields(run.pcap, Fields);
    int records = 1; // the session note
    for (const Capture::Exchange &e : file.exchanges)
        records += 2 + e.stale.size() + e.staleDuring.size();
    ASSERT_GE(rows.size(), records); // and any stale bytes after the last exchange
    for (const QStringList &bad : tsharkFields(run.pcap, {"frame.number", "_ws.expert.message"},
                                               "_ws.malformed || _ws.expert.group == \"Undecoded\""))
        ADD_FAILURE() << "frame " << bad.join(": ").toStdString();

    QList<QByteArray> requests, fromDevice;
    QMap<int, int> requestFrame; // exchange -> frame number
    QMap<int, qint64> requestTime;
    QSet<QByteArray> corrupted(run.corrupted.begin(), run.corrupted.end());
    QMap<int, QByteArray> requestBytes;
    int badChecksums = 0, goodLevel = 0, bitWrites = 0;
    const QList<QJsonObject> exchanges = run.all("exchange");
    for (const QStringList &r : rows) {
        SCOPED_TRACE(("frame " + r[Number]).toStdString());
        ASSERT_EQ(r[Decoded], "1");
        const int ex = r[Exchange].toInt();
        if (r[Direction] == "2") {
            fromDevice << fromHex(r[Stale]);
            continue;
        }
        if (r[Direction] == "3" || ex < 1 || ex > exchanges.size())
            continue;
        const QJsonObject host = exchanges.at(ex - 1); // seq counts exchanges as the capture does
        ASSERT_EQ(host.value("seq").toInt(), ex);
        if (r[Direction] == "0") {
            requests << fromHex(r[Payload]);
            requestFrame[ex] = r[Number].toInt();
            requestTime[ex] = nanoseconds(r[Epoch]);
            requestBytes[ex] = fromHex(r[Payload]);
            EXPECT_EQ(fromHex(r[Payload]), fromHex(host.value("tx").toString()));
            EXPECT_EQ(r[Station].toInt(), 1);
            EXPECT_EQ(r[ChecksumStatus], "1");
            const int type = host.value("type").toInt();
            if (type != 0) {
                EXPECT_EQ(r[Address].toUInt(nullptr, 16), uint(host.value("addr").toInt())) << r[Address].toStdString();
            }
            if (r[Kind] == "3" && r[Address].toUInt(nullptr, 16) == 0x100) {
                EXPECT_EQ(r[Value], "321");
            }
            if (r[Kind] == "3" && r[Address].toUInt(nullptr, 16) == 0x300) {
                EXPECT_EQ(r[Float].toDouble(), 42.5);
            }
            // Variant B writes a bit as a value (A as masks of its status word).
            if (r[Kind] == "4" && GetParam()[0] == 'B') {
                EXPECT_EQ(r[Value], "1");
                ++bitWrites;
            }
            continue;
        }
        // A reply: its request, the host's code, and the checksum as the device made it.
        const QByteArray bytes = fromHex(r[Payload]);
        fromDevice << bytes;
        EXPECT_EQ(r[RequestIn].toInt(), requestFrame.value(ex));
        // The reply time is the frames' times apart, to the nanosecond.
        EXPECT_EQ(nanoseconds(r[ReplyTime]), nanoseconds(r[Epoch]) - requestTime.value(ex))
            << r[ReplyTime].toStdString();
        EXPECT_EQ(r[Result].toInt(), host.value("code").toInt());
        EXPECT_EQ(bytes, fromHex(host.value("rx").toString()));
        if (r[ChecksumStatus] == "0") {
            EXPECT_TRUE(corrupted.contains(bytes)) << "flagged, not corrupted: " << r[Payload].toStdString();
            ++badChecksums;
        } else if (r[ChecksumStatus] == "1") {
            EXPECT_FALSE(corrupted.contains(bytes)) << "corrupted, not flagged: " << r[Payload].toStdString();
        }
        // Values where the reply is the one to this request (the device
        // echoes the address), not a late one to another.
        const QByteArray req = requestBytes.value(ex);
        const bool own = r[ChecksumStatus] == "1"
            && (GetParam()[0] == 'A' ? bytes.mid(7, 2) == req.mid(7, 2) : bytes.mid(5, 4) == req.mid(7, 4));
        if (own) {
            if (r[DataType] == "1" && r[Kind] == "1" && host.value("addr").toInt() == 0x100) {
                ++goodLevel;
                EXPECT_TRUE(r[Value] == "-7" || r[Value] == "321") << r[Value].toStdString();
            }
            if (r[DataType] == "5" && r[Kind] == "1") {
                EXPECT_TRUE(r[Float].toDouble() == 12.5 || r[Float].toDouble() == 42.5) << r[Float].toStdString();
            }
        }
    }
    EXPECT_GT(badChecksums, 0);
    EXPECT_GT(goodLevel, 0);
    EXPECT_EQ(bitWrites > 0, GetParam()[0] == 'B');

    // The frames on the line are those the simulator logged, in order. Its
    // log reaches the host's output a little late, so the last lines of a
    // run may be missing; a late reply may come after the host stopped.
    EXPECT_EQ(requests.size(), file.exchanges.size());
    const int logged = qMin(requests.size(), run.simRx.size());
    EXPECT_GT(logged, requests.size() * 9 / 10);
    EXPECT_EQ(requests.mid(0, logged), run.simRx.mid(0, logged));
    QByteArray captured, sent;
    for (const QByteArray &b : fromDevice)
        captured += b;
    for (const QByteArray &b : run.simTx)
        sent += b;
    const int common = qMin(captured.size(), sent.size());
    EXPECT_GT(common, captured.size() * 9 / 10);
    EXPECT_EQ(QString(captured.left(common).toHex()), QString(sent.left(common).toHex()));
}

INSTANTIATE_TEST_SUITE_P(BothVariants, TsharkReadsTheCapture, ::testing::Values("A", "B"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string("Variant") + info.param;
                         });

} // namespace
