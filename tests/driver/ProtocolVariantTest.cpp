// The table of each protocol variant: which builders, which reply check, and
// how a write is handled besides its frame, chosen by the settings' variant.
#include "driver/ProtocolVariant.h"

#include "cache/ReplyCheck.h"
#include "protocol/ReadRequests.h"
#include "protocol/WriteRequests.h"
#include "tests/protocol/FrameTestSupport.h"

#include <string>
#include <vector>

using namespace Protocol;

namespace {

std::vector<std::string> frames(const QList<FrameInfo> &list)
{
    std::vector<std::string> out;
    for (const FrameInfo &f : list)
        out.push_back(spaced(f.frame));
    return out;
}

// The frames of a read of var as the driver builds them with the table.
std::vector<std::string> tableRead(const ProtocolVariant &variant, const VarInfo &var)
{
    std::vector<std::string> out;
    for (int i = 0; i < variant.readFrames(var); ++i) {
        FrameInfo frame;
        frame.var = var;
        variant.fillRead(frame, i);
        out.push_back(spaced(frame.frame));
    }
    return out;
}

TEST(ProtocolVariant, ReadsDispatchByVariantAndType)
{
    enum Builder {
        Word,
        Bit,
        B
    };
    const struct
    {
        int variant;
        int dataType;
        Builder builder;
    } cases[] = {
        {0, 0, Bit}, {0, 1, Word}, {0, 5, Word}, {0, 7, Word}, {0, -1, Word},
        {1, 0, B},   {1, 3, B},    {2, 1, B},    {-1, 0, B},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << " type " << c.dataType);
        const VarInfo var = distinctVar(c.dataType, 0x0200, 4);
        std::vector<std::string> want;
        if (c.builder == Bit)
            want = frames(bitReadA(var));
        else
            want.push_back(spaced((c.builder == Word ? wordReadA(var) : readB(var)).frame));
        EXPECT_EQ(tableRead(protocolVariant(c.variant), var), want);
    }
}

TEST(ProtocolVariant, WritesDispatchByVariant)
{
    const VarInfo var = distinctVar(1, 0x0200, 4, bytes("34 12"));
    for (int variant : {0, 1, 2, -1}) {
        SCOPED_TRACE(variant);
        FrameInfo frame;
        ASSERT_TRUE(protocolVariant(variant).buildWrite(var, &frame));
        FrameInfo want;
        if (variant == 0)
            ASSERT_TRUE(writeA(var, &want));
        else
            want = writeB(var);
        EXPECT_EQ(spaced(frame.frame), spaced(want.frame));
        EXPECT_EQ(frame.replyLen, want.replyLen);
    }
    // Variant B has a frame for every write, variant A refuses a value too
    // short for its type.
    const VarInfo shortValue = distinctVar(2, 0x0200, 4, bytes("01"));
    FrameInfo frame;
    EXPECT_FALSE(protocolVariant(0).buildWrite(shortValue, &frame));
    EXPECT_TRUE(protocolVariant(1).buildWrite(shortValue, &frame));
}

TEST(ProtocolVariant, EachChecksItsOwnAcknowledgement)
{
    VarInfo var = distinctVar(1, 0x0200, 4, bytes("34 12"));
    var.isWrite = 1;
    FrameInfo frameA;
    ASSERT_TRUE(protocolVariant(0).buildWrite(var, &frameA));
    FrameInfo frameB;
    ASSERT_TRUE(protocolVariant(1).buildWrite(var, &frameB));
    const QByteArray ackA = bytes("4F");
    const QByteArray ackB = bytes("4F 03 01 00 FF FE 10 11");
    EXPECT_EQ(protocolVariant(0).checkReply(frameA, ackA, 1), Cache::ReplyWriteAck);
    EXPECT_EQ(protocolVariant(0).checkReply(frameA, ackB, 8), Cache::ReplyInvalid);
    EXPECT_EQ(protocolVariant(1).checkReply(frameB, ackB, 8), Cache::ReplyWriteAck);
    EXPECT_EQ(protocolVariant(1).checkReply(frameB, ackA, 1), Cache::ReplyInvalid);
}

} // namespace
