// The pseudo-header byte by byte as docs/wireshark.md documents it, and the
// frames of both variants put in words.
#include "host/CaptureFormat.h"
#include "host/FrameText.h"
#include "tests/capture/CaptureTestSupport.h"

#include <gtest/gtest.h>

using namespace Capture;

namespace {

TEST(PseudoHeader, HasTheDocumentedLayoutAndReadsBack)
{
    RecordHeader h;
    h.direction = FromDevice;
    h.variant = 1;
    h.kind = StatusRead;
    h.dataType = 0;
    h.listKind = 2;
    h.frameNo = 3;
    h.frameCount = 5;
    h.retry = 1;
    h.expectedLen = -1;
    h.resultCode = 171;
    h.flags = ReplyShort;
    h.exchange = 0x01020304;
    const QByteArray bytes = encodeHeader(h);
    EXPECT_EQ(bytes, fromHex("01 14 01 01 02 00 02 03 05 01 FF FF 00 AB 00 01 01 02 03 04"));

    RecordHeader back;
    QString error;
    ASSERT_TRUE(decodeHeader(bytes + "payload", &back, &error)) << error.toStdString();
    EXPECT_EQ(back.direction, h.direction);
    EXPECT_EQ(back.variant, h.variant);
    EXPECT_EQ(back.kind, h.kind);
    EXPECT_EQ(back.dataType, h.dataType);
    EXPECT_EQ(back.listKind, h.listKind);
    EXPECT_EQ(back.frameNo, h.frameNo);
    EXPECT_EQ(back.frameCount, h.frameCount);
    EXPECT_EQ(back.retry, h.retry);
    EXPECT_EQ(back.expectedLen, -1);
    EXPECT_EQ(back.resultCode, 171);
    EXPECT_EQ(back.flags, int(ReplyShort));
    EXPECT_EQ(back.exchange, 0x01020304u);
}

TEST(PseudoHeader, FrameKindFollowsTypeAndDirection)
{
    EXPECT_EQ(frameKindOf(0, 0), StatusRead);
    EXPECT_EQ(frameKindOf(0, 1), BitWrite);
    EXPECT_EQ(frameKindOf(5, 0), WordRead);
    EXPECT_EQ(frameKindOf(3, 1), WordWrite);
    EXPECT_EQ(frameKindOf(9, 0), OtherFrame);
}

struct Described
{
    int variant;
    int dataType;
    int kind;
    const char *bytes;
    bool request;
    const char *text;
};

class FrameTextTest : public ::testing::TestWithParam<Described>
{};

TEST_P(FrameTextTest, SaysWhatTheFrameCarries)
{
    const Described &d = GetParam();
    RecordHeader h;
    h.variant = d.variant;
    h.dataType = d.dataType;
    h.kind = d.kind;
    h.expectedLen = d.request ? 13 : QByteArray::fromHex(QByteArray(d.bytes).replace(' ', "")).size();
    const QByteArray bytes = fromHex(d.bytes);
    EXPECT_EQ((d.request ? describeRequest(h, bytes) : describeReply(h, bytes)).toStdString(), std::string(d.text));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTextTest,
    ::testing::Values(
        Described{0, 1, WordRead, "08 02 50 B0 04 02 51 12 34 A7", true,
                  "variant A read one D word (0xB004), station 37, address 0x1234, checksum A7 good"},
        Described{0, 1, WordRead, "08 02 50 B0 04 02 51 12 34 A8", true,
                  "variant A read one D word (0xB004), station 37, address 0x1234, checksum A8 BAD (should be A7)"},
        Described{0, 0, BitWrite, "0A 00 00 5C 00 70 95 FF FE 00 00 68", true,
                  "variant A masked write of a status word (0x5C00), station 0, word 0x7095, AND 0xFFFE, OR 0x0000, "
                  "checksum 68 good"},
        Described{0, 5, WordWrite, "0A 00 10 90 05 03 00 00 05 00 0C C3", true,
                  "variant A write two D words (0x9005), station 1, address 0x0300, value 12.5 (F 5, I 12), checksum "
                  "C3 good"},
        Described{0, 2, WordWrite, "0A 00 10 90 05 01 20 56 78 12 34 E4", true,
                  "variant A write two D words (0x9005), station 1, address 0x0120, value 305419896, checksum E4 good"},
        Described{1, 1, WordRead, "16 00 00 00 01 00 01 00 00 01 00 00 01 00 00 00 00 00 00 00 00 1A", true,
                  "variant B read, station 1, type 1, address 0x100, count 1, owner kind 0, link 0, checksum 1A good"},
        Described{1, 5, WordWrite, "1A 01 01 00 01 00 05 00 00 03 00 00 02 00 00 00 00 00 00 00 00 00 00 48 41 B0",
                  true,
                  "variant B write, station 1, type 5, address 0x300, count 2, owner kind 1, link 0, value 12.5, "
                  "checksum B0 good"},
        Described{0, 5, WordRead, "0D 00 10 B0 05 00 11 03 00 04 00 05 00 0C 1B", false,
                  "15 bytes, data 0x0005 0x000C, value 12.5, checksum 1B BAD (should be EE)"},
        Described{0, 1, WordRead, "0B 00 10 B0 04 00 11 01 00 02 FF F9 D0", false,
                  "13 bytes, data 0xFFF9, value -7, checksum D0 good"},
        Described{0, 1, WordWrite, "4F", false, "acknowledgement \"O\""},
        Described{1, 1, WordWrite, "4F 01 01 00 01 00 01 04", false, "acknowledgement, checksum 04 good"}),
    [](const ::testing::TestParamInfo<Described> &info) { return "Frame" + std::to_string(info.index); });

TEST(FrameTextReply, SaysWhatIsMissing)
{
    RecordHeader h;
    h.kind = WordRead;
    h.dataType = 1;
    h.expectedLen = 13;
    EXPECT_EQ(describeReply(h, QByteArray()), QString("nothing came, expected 13 bytes"));
}

} // namespace
