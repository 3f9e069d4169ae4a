// The dissector on records no run of the host writes but a damaged or foreign
// file may hold: frames too short for their variant, replies of the wrong
// length, an unknown frame number, a longer pseudo-header. Each still decodes
// (no Lua error, no malformed packet) and says what is wrong.
#include "host/CaptureFormat.h"
#include "tests/trace/TraceRun.h"

#include <gtest/gtest.h>

#include <QFile>

#include <pcap/pcap.h>

namespace {

QByteArray record(int direction, int variant, int kind, int dataType, int frameNo, int expected, const char *hex,
                  int headerLen = Capture::HeaderLen)
{
    Capture::RecordHeader h;
    h.direction = direction;
    h.variant = variant;
    h.kind = kind;
    h.dataType = dataType;
    h.frameNo = frameNo;
    h.frameCount = frameNo ? 5 : 0;
    h.expectedLen = expected;
    h.exchange = 1;
    QByteArray header = Capture::encodeHeader(h);
    header[1] = char(headerLen);
    return header + QByteArray(headerLen - Capture::HeaderLen, '\0') + fromHex(hex);
}

TEST(OddFrames, DecodeAndSayWhatIsWrong)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using namespace Capture;
    QList<QByteArray> records = {
        record(ToDevice, 0, WordRead, 1, 0, 13, "08 00 10 B0"),                      // short variant A
        record(ToDevice, 1, WordRead, 1, 0, 13, "16 00 00 00 01 00 01"),             // short variant B
        record(ToDevice, 0, WordWrite, 1, 0, 1, "0B 00 10 90 04 01 00 00 05 00 AA"), // 11 bytes
        record(FromDevice, 0, WordRead, 1, 0, 13, "0B 00 10"),                       // cut short
        record(FromDevice, 0, WordRead, 5, 0, 15, "0B 00 10 B0 04 00 11 01 00 02 00 07 DF"),
        record(FromDevice, 0, StatusRead, 0, 7, 13, "0B 00 10 B0 04 00 11 70 9E 02 00 01 30"),
        record(FromDevice, 0, WordWrite, 1, 0, 1, "4F 01 02 03 04 05 06 07"),
        record(FromDevice, 1, BitWrite, 0, 0, 8, "4F 01"),
        record(FromDevice, 9, 9, 200, 0, -1, "01 02 03"),
        record(Stale, 0, 0, 255, 0, 0, ""),
        record(ToDevice, 0, WordRead, 1, 0, 13, "08 00 10 B0 04 00 11 01 00 DE", 28), // a longer header
        record(Note, 0, 0, 255, 0, 0, "not a session"),
        record(FromDevice, 1, WordWrite, 5, 0, 8, "4F 01 01 00 01 00 05 F7"), // checksum inverted
        record(Stale, 0, 0, 255, 0, 0, "AA"),
        record(ToDevice, 0, WordRead, 1, 0, 13, "08 00 10 B0 04 00 11 01 00 DE"),
        record(FromDevice, 0, WordRead, 1, 0, 13, ""), // its request never went out
        // Variant B, bits 28..31 set to 1 0 1 1: a byte a bit, padded to two a bit.
        record(ToDevice, 1, BitWrite, 0, 0, 8,
               "1E 01 01 00 01 00 00 00 00 00 1C 00 04 00 00 00 00 00 00 00 00 01 00 01 01 00 00 00 00 43"),
    };
    // Stale bytes before the request of exchange 2, and the reply to a
    // request the line failed to send.
    for (int i = 13; i <= 15; ++i)
        records[i][19] = 2;
    for (int i = 14; i <= 15; ++i)
        records[i][15] = char(NotSent);
    const QString path = dir.filePath("odd.pcap");
    pcap_t *dead = pcap_open_dead(LinkType, 65535);
    pcap_dumper_t *d = pcap_dump_open(dead, QFile::encodeName(path).constData());
    for (const QByteArray &r : records) {
        pcap_pkthdr h = {};
        h.caplen = h.len = bpf_u_int32(r.size());
        pcap_dump(reinterpret_cast<u_char *>(d), &h, reinterpret_cast<const u_char *>(r.constData()));
    }
    pcap_dump_close(d);
    pcap_close(dead);

    const QList<QStringList> rows =
        tsharkFields(path, {"frame.number", "corvalin.decoded", "_ws.expert.message", "_ws.col.Info"});
    ASSERT_EQ(rows.size(), records.size());
    for (const QStringList &r : rows) {
        SCOPED_TRACE(r.join(" | ").toStdString());
        EXPECT_EQ(r[1], "1");
        EXPECT_FALSE(r[2].contains("Lua Error"));
    }
    EXPECT_TRUE(rows[0][2].contains("a variant A frame has 10 or 12"));
    EXPECT_TRUE(rows[1][2].contains("a variant B frame has at least 22"));
    EXPECT_TRUE(rows[3][2].contains("3 bytes, 13 expected"));
    EXPECT_TRUE(rows[4][2].contains("13 bytes, 15 expected"));
    EXPECT_TRUE(rows[6][2].contains("8 bytes, 1 expected"));
    // The Info column says so too: no acknowledgement passes there for a good one.
    EXPECT_TRUE(rows[3][3].contains("reply: 3 bytes, 13 expected"));
    EXPECT_TRUE(rows[6][3].contains("reply: acknowledgement, 8 bytes, 1 expected"));
    EXPECT_TRUE(rows[7][3].contains("reply: acknowledgement, 2 bytes, 8 expected"));
    EXPECT_TRUE(rows[12][3].contains("reply: acknowledgement, BAD CHECKSUM"));
    // Stale bytes after their exchange's request were turned down as its reply.
    EXPECT_TRUE(rows[9][3].contains("0 bytes discarded during exchange 1"));
    EXPECT_TRUE(rows[13][3].contains("1 bytes discarded before exchange 2"));
    EXPECT_TRUE(rows[14][3].contains("[NOT SENT: the line failed]"));
    EXPECT_TRUE(rows[14][2].contains("the line failed before it went out"));
    EXPECT_TRUE(rows[15][3].contains("no reply [code -1 none] [request not sent: the line failed]"));
    EXPECT_TRUE(rows[16][3].contains("count 4, value 1 0 1 1")) << rows[16][3].toStdString();
    EXPECT_TRUE(tsharkFields(path, {"frame.number"}, "_ws.malformed && !corvalin.short").isEmpty());
}

} // namespace
