#include <gtest/gtest.h>

#include "cache/ReplyCheck.h"
#include "CacheTestSupport.h"

using namespace Cache;
using CacheTest::bytes;
using CacheTest::frameFor;

namespace {

// A 13-byte read reply with a good checksum in byte 12.
QByteArray goodReadReply()
{
    QByteArray r = bytes({0x99, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x12, 0x34, 0x00});
    int sum = 0;
    for (int i = 1; i <= 11; ++i)
        sum += uchar(r.at(i));
    r[12] = char(sum & 0xFF);
    return r;
}

const FrameInfo readFrame = frameFor(0, 1, 3, 0x200, 13, 10, 2);
const FrameInfo writeFrame = frameFor(1, 1, 3, 0x200, 1, 0, 0);
const FrameInfo variantBWrite = frameFor(1, 1, 3, 0x200, 8, 0, 0);

struct Case
{
    const char *name;
    const FrameInfo *frame;
    QByteArray reply;
    int length;
    int expected;
};

QByteArray grown(const QByteArray &r, int extra)
{
    return r + QByteArray(extra, '\x55');
}

TEST(ReplyCheck, TableOfReplies)
{
    const QByteArray good = goodReadReply();
    QByteArray otherFirst = good;
    otherFirst[0] = char(0x00);
    // Bytes 1..11 sum to 11 * 0x2D + 4 = 0x1F3.
    QByteArray overflow(13, char(0x2D));
    overflow[1] = char(0x2D + 4);
    overflow[12] = char(0xF3);
    QByteArray overflowUnmasked = overflow;
    overflowUnmasked[12] = char(0x01); // 0x1F3 >> 8: the high bits must not count

    const Case cases[] = {
        {"good read", &readFrame, good, 13, ReplyReadOk},
        {"byte 0 is not examined", &readFrame, otherFirst, 13, ReplyReadOk},
        {"length beyond the array", &readFrame, good.left(12), 13, ReplyInvalid},
        {"bytes beyond length ignored", &readFrame, grown(good, 7), 13, ReplyReadOk},
        {"L=2, byte 1 zero", &readFrame, bytes({0x7A, 0x00}), 2, ReplyReadOk},
        {"L=2, byte 1 not zero", &readFrame, bytes({0x7A, 0x01}), 2, ReplyInvalid},
        {"L=1", &readFrame, bytes({0x00, 0x00}), 1, ReplyInvalid},
        {"L=0", &readFrame, bytes({0x00, 0x00}), 0, ReplyInvalid},
        {"negative L", &readFrame, good, -1, ReplyInvalid},
        {"read answered by O", &readFrame, bytes({0x4F}), 1, ReplyInvalid},
        {"checksum overflow kept to 8 bits", &readFrame, overflow, 13, ReplyReadOk},
        {"checksum compared in 8 bits only", &readFrame, overflowUnmasked, 13, ReplyInvalid},
        {"write O, L=1", &writeFrame, bytes({0x4F}), 1, ReplyWriteAck},
        {"write O, L=0", &writeFrame, bytes({0x4F}), 0, ReplyWriteAck},
        {"write O, L=13", &writeFrame, bytes({0x4F}), 13, ReplyWriteAck},
        {"write O, L=-1", &writeFrame, bytes({0x4F}), -1, ReplyWriteAck},
        {"write OO", &writeFrame, bytes({0x4F, 0x4F}), 1, ReplyInvalid},
        {"write o", &writeFrame, bytes({0x6F}), 1, ReplyInvalid},
        {"write other byte", &writeFrame, bytes({0x00}), 1, ReplyInvalid},
        {"write empty", &writeFrame, QByteArray(), 0, ReplyInvalid},
        {"write with a good read reply", &writeFrame, good, 13, ReplyInvalid},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, checkReplyA(*c.frame, c.reply, c.length)) << c.name;
    // A read reply is checked alike in both variants.
    for (const Case &c : cases) {
        if (c.frame == &readFrame) {
            EXPECT_EQ(c.expected, checkReplyB(*c.frame, c.reply, c.length)) << c.name;
        }
    }
}

TEST(ReplyCheck, EveryCheckedByteOfAReadCounts)
{
    const QByteArray good = goodReadReply();
    for (int i = 1; i <= 12; ++i) {
        QByteArray changed = good;
        changed[i] = char(changed.at(i) + 1);
        EXPECT_EQ(ReplyInvalid, checkReplyA(readFrame, changed, 13)) << "byte " << i;
        EXPECT_EQ(ReplyInvalid, checkReplyB(readFrame, changed, 13)) << "byte " << i;
    }
}

TEST(ReplyCheck, VariantBWriteAcknowledgement)
{
    // "O", an echo of request bytes 1..6, and the sum of bytes 1..6.
    const QByteArray ack = bytes({0x4F, 0x03, 0x01, 0x00, 0xFF, 0xFE, 0x10, 0x11});
    QByteArray badSum = ack;
    badSum[7] = char(0x12);
    QByteArray notO = ack;
    notO[0] = char(0x6F);
    QByteArray otherEcho = ack; // the echo itself is not compared with the request
    otherEcho[1] = char(0x04);
    otherEcho[7] = char(0x12);

    const Case cases[] = {
        {"good ack (sum 0x211)", &variantBWrite, ack, 8, ReplyWriteAck},
        {"other echo, matching sum", &variantBWrite, otherEcho, 8, ReplyWriteAck},
        {"longer array, L=8", &variantBWrite, grown(ack, 3), 8, ReplyWriteAck},
        {"bad sum", &variantBWrite, badSum, 8, ReplyInvalid},
        {"first byte not O", &variantBWrite, notO, 8, ReplyInvalid},
        {"L=7", &variantBWrite, ack, 7, ReplyInvalid},
        {"L=9", &variantBWrite, grown(ack, 1), 9, ReplyInvalid},
        {"array shorter than L", &variantBWrite, ack.left(7), 8, ReplyInvalid},
        {"single O", &variantBWrite, bytes({0x4F}), 1, ReplyInvalid},
        {"single O, L=8", &variantBWrite, bytes({0x4F}), 8, ReplyInvalid},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, checkReplyB(*c.frame, c.reply, c.length)) << c.name;
}

// The variant decides which acknowledgement a write expects, not the length
// the frame says: an eight-byte acknowledgement is no variant A one, the
// single "O" no variant B one.
TEST(ReplyCheck, TheVariantDecidesTheAcknowledgement)
{
    const QByteArray ack = bytes({0x4F, 0x03, 0x01, 0x00, 0xFF, 0xFE, 0x10, 0x11});
    EXPECT_EQ(ReplyInvalid, checkReplyA(variantBWrite, ack, 8));
    EXPECT_EQ(ReplyInvalid, checkReplyB(writeFrame, bytes({0x4F}), 1));
    EXPECT_EQ(ReplyWriteAck, checkReplyB(writeFrame, ack, 8));
}

} // namespace
