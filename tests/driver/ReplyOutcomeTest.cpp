// Result codes straight from the judgement of one reply, without a driver
// object: own and foreign link, every failure with its owner kind, and which
// replies are decoded.
#include "driver/ReplyOutcome.h"

#include <gtest/gtest.h>

#include "corvalin/CorvalinApi.h"
#include "driver/ProtocolVariant.h"
#include "tests/support/DeviceReplies.h"

namespace {

FrameInfo frame(bool write, int replyLen, int ownerKind, int aux1 = 0)
{
    FrameInfo f = FrameInfo();
    f.var.isWrite = write ? 1 : 0;
    f.var.ownerKind = ownerKind;
    f.var.aux1 = aux1;
    f.replyLen = replyLen;
    f.dataOffset = 10;
    f.dataLen = 2;
    f.frame = QByteArray("\x16\x03\x01\x00\x01\x02\x00\x00", 8);
    return f;
}

const QByteArray goodRead = DeviceReplies::readReply(13, QByteArray("\x12\x34", 2));
const QByteArray badRead = goodRead.left(12) + char(goodRead.at(12) ^ 1);
const QByteArray ackA = QByteArray(1, 'O');
const QByteArray ackB = DeviceReplies::goodReply(frame(true, 8, 0));

struct Case
{
    const char *name;
    int variant;
    FrameInfo head;
    QByteArray reply;
    int length;
    bool ownLink;
    int frameIndex;
    int code;
    bool decode;
};

TEST(ReplyOutcome, CodesAndDecodingByLinkCheckAndOwnerKind)
{
    const Case cases[] = {
        // Own link.
        {"no reply expected, none came", 0, frame(true, 0, 3), QByteArray(), 0, true, 0, ResultOk, false},
        {"no reply", 0, frame(false, 13, 3), QByteArray(), 0, true, 0, ResultNoReply + 3, false},
        {"owner kind 11 is added", 0, frame(false, 13, 11), QByteArray(), 0, true, 0, ResultNoReply + 11, false},
        {"owner kind 12 counts as 0", 0, frame(false, 13, 12), QByteArray(), 0, true, 0, ResultNoReply, false},
        {"negative owner kind counts as 0", 0, frame(false, 13, -1), QByteArray(), 0, true, 0, ResultNoReply, false},
        {"wrong length", 0, frame(false, 13, 2), goodRead.left(12), 12, true, 0, ResultWrongLength + 2, false},
        {"a reply where none is expected", 1, frame(true, 0, 2), ackB, 8, true, 0, ResultWrongLength + 2, false},
        {"good read", 0, frame(false, 13, 2), goodRead, 13, true, 0, ResultOk, true},
        {"good read of any length", 1, frame(false, -1, 2), goodRead, 13, true, 3, ResultOk, true},
        {"bad checksum", 0, frame(false, 13, 2), badRead, 13, true, 0, ResultInvalidReply + 2, false},
        {"variant A write acknowledged", 0, frame(true, 1, 2), ackA, 1, true, 0, ResultOk, false},
        {"variant B write acknowledged", 1, frame(true, 8, 2), ackB, 8, true, 0, ResultOk, false},
        {"eight-byte acknowledgement in variant A", 0, frame(true, 8, 2), ackB, 8, true, 0, ResultInvalidReply + 2,
         false},
        // Foreign link.
        {"foreign: none expected, none came", 0, frame(true, 0, 3), QByteArray(), 0, false, 0, ResultForeignOk, false},
        {"foreign: no reply", 0, frame(false, 13, 3), QByteArray(), 0, false, 0, ResultForeignNoReply + 3, false},
        {"foreign: wrong length", 0, frame(false, 13, 3), goodRead, 12, false, 0, ResultForeignWrongLength + 3, false},
        {"foreign: bad checksum", 0, frame(false, 13, 3), badRead, 13, false, 0, ResultForeignInvalidReply + 3, false},
        {"foreign: aux1 not -1 is not decoded", 0, frame(false, 13, 3, 0), goodRead, 13, false, 0, ResultForeignOk,
         false},
        {"foreign: aux1 -1, frame 0", 0, frame(false, 13, 3, -1), goodRead, 13, false, 0, ResultOk, true},
        {"foreign: aux1 -1, frame 1", 0, frame(false, 13, 3, -1), goodRead, 13, false, 1, ResultForeignOk, true},
        {"foreign: aux1 -1, frame 2", 0, frame(false, 13, 3, -1), goodRead, 13, false, 2, ResultOk, true},
        {"foreign: acknowledged write, aux1 -1", 0, frame(true, 1, 3, -1), ackA, 1, false, 0, ResultOk, false},
    };
    for (const Case &c : cases) {
        const ReplyOutcome outcome =
            judgeReply(protocolVariant(c.variant), c.head, c.reply, c.length, c.ownLink, c.frameIndex);
        EXPECT_EQ(outcome.code, c.code) << c.name;
        EXPECT_EQ(outcome.decode, c.decode) << c.name;
    }
}

TEST(ReplyOutcome, SuccessCodes)
{
    for (int code : {int(ResultOk), int(ResultForeignOk)})
        EXPECT_TRUE(isSuccess(code)) << code;
    for (int code : {int(ResultRetrying), 11, 44, 71, 111, 141, 182})
        EXPECT_FALSE(isSuccess(code)) << code;
}

} // namespace
