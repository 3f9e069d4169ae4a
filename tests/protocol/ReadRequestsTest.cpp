#include "protocol/ReadRequests.h"

#include "FrameTestSupport.h"

#include <vector>

using namespace Protocol;

TEST(WordReadA, FramesAndReplyExpectation)
{
    const struct
    {
        int dataType;
        int stationNo;
        int regAddr;
        const char *frame;
        int replyLen;
        int dataLen;
    } cases[] = {
        {1, 0x25, 0x1234, "08 02 50 B0 04 02 51 12 34 A7", 13, 2},
        {3, 0x25, 0x1234, "08 02 50 B0 08 02 51 12 34 AB", 13, 2},
        {2, 0x01, 0x0100, "08 00 10 B0 05 00 11 01 00 DF", 15, 4},
        {4, 0x01, 0x0100, "08 00 10 B0 09 00 11 01 00 E3", 15, 4},
        {5, 0x10, 0x2000, "08 01 00 B0 05 01 01 20 00 E0", 15, 4},
        // A type without a read command still goes out, as command 0x0001.
        {7, 0x25, 0x1234, "08 02 50 00 01 02 51 12 34 F4", 15, 4},
        {6, 0x25, 0x1234, "08 02 50 00 01 02 51 12 34 F4", 15, 4},
        {-1, 0x25, 0x1234, "08 02 50 00 01 02 51 12 34 F4", 15, 4},
        // Upper station bits and address bits beyond 16 are dropped.
        {1, 0x1AB, 0x0001, "08 0A B0 B0 04 0A B1 00 01 32", 13, 2},
        {2, 0x02, 0x00ABCDEF, "08 00 20 B0 05 00 21 CD EF BA", 15, 4},
    };
    for (const auto &c : cases) {
        VarInfo var = distinctVar(c.dataType, c.regAddr, c.stationNo);
        var.count = 50; // not sent: one value per read
        const FrameInfo frame = wordReadA(var);
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(spaced(frame.frame), c.frame);
        EXPECT_EQ(frame.frameLen, 10);
        EXPECT_EQ(frame.replyLen, c.replyLen);
        EXPECT_EQ(frame.dataOffset, 10);
        EXPECT_EQ(frame.dataLen, c.dataLen);
        expectCarries(frame, var);
    }
}

TEST(BitReadA, FiveStatusFramesOfTheStation)
{
    const struct
    {
        const char *frame;
        int replyLen;
    } expected[] = {
        {"08 00 30 B0 05 00 31 70 95 23", 15}, {"08 00 30 B0 04 00 31 70 98 25", 13},
        {"08 00 30 B0 04 00 31 70 9A 27", 13}, {"08 00 30 B0 04 00 31 70 9C 29", 13},
        {"08 00 30 B0 04 00 31 70 9E 2B", 13},
    };
    const VarInfo var = distinctVar(0, 25, 3);
    const QList<FrameInfo> frames = bitReadA(var);
    ASSERT_EQ(frames.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spaced(frames[i].frame), expected[i].frame);
        EXPECT_EQ(frames[i].frameLen, 10);
        EXPECT_EQ(frames[i].replyLen, expected[i].replyLen);
        EXPECT_EQ(frames[i].dataOffset, 10);
        EXPECT_EQ(frames[i].dataLen, 4); // also for the 16-bit groups
        expectCarries(frames[i], var);
    }
}

TEST(BitReadA, AnyBitOfAStationFetchesTheSameFrames)
{
    VarInfo other = distinctVar(0, 12, 3);
    other.count = 9;
    const QList<FrameInfo> a = bitReadA(distinctVar(0, 25, 3));
    const QList<FrameInfo> b = bitReadA(other);
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].frame, b[i].frame) << "frame " << i;
}

TEST(ReadB, CarriesTheWholeVariableIn22Bytes)
{
    VarInfo var = distinctVar(1, 0x12345678, 0x25);
    var.ownerKind = 3;
    var.count = 500;
    const FrameInfo frame = readB(var);
    EXPECT_EQ(spaced(frame.frame), "16 03 00 07 25 00 01 12 34 56 78 01 F4 01 02 03 04 FF FF FF FE 54");
    EXPECT_EQ(frame.frameLen, 22);
    expectCarries(frame, var);
}

TEST(ReadB, ReplyExpectationByDataType)
{
    const struct
    {
        int dataType;
        int replyLen;
        int dataLen;
    } cases[] = {
        {0, 15, 4}, {1, 13, 2}, {2, 15, 4}, {3, 13, 2}, {4, 15, 4}, {5, 15, 4}, {7, 15, 4},
    };
    for (const auto &c : cases) {
        const FrameInfo frame = readB(distinctVar(c.dataType, 0x10, 1));
        SCOPED_TRACE(c.dataType);
        EXPECT_EQ(frame.frame.size(), 22);
        EXPECT_EQ(quint8(frame.frame.at(0)), 0x16);
        EXPECT_EQ(frame.replyLen, c.replyLen);
        EXPECT_EQ(frame.dataOffset, 10);
        EXPECT_EQ(frame.dataLen, c.dataLen);
    }
}

TEST(ReadRequest, DispatchesByType)
{
    enum Builder {
        Word,
        Bit,
        B
    };
    const struct
    {
        bool variantB;
        int dataType;
        Builder builder;
    } cases[] = {
        {false, 0, Bit},   {false, 1, Word}, {false, 5, Word}, {false, 7, Word},
        {false, -1, Word}, {true, 0, B},     {true, 3, B},     {true, 1, B},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << (c.variantB ? "B" : "A") << " type " << c.dataType);
        const VarInfo var = distinctVar(c.dataType, 0x0200, 4);
        std::vector<std::string> want;
        if (c.builder == Bit) {
            for (const FrameInfo &f : bitReadA(var))
                want.push_back(spaced(f.frame));
        } else {
            want.push_back(spaced((c.builder == Word ? wordReadA(var) : readB(var)).frame));
        }
        std::vector<std::string> got;
        for (const FrameInfo &f : (c.variantB ? readRequestB(var) : readRequestA(var)))
            got.push_back(spaced(f.frame));
        EXPECT_EQ(got, want);
    }
}
