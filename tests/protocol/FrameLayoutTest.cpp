#include "protocol/FrameLayout.h"

#include "FrameTestSupport.h"

#ifndef _WIN32
#  include <sys/mman.h>
#endif

#include <cstdlib>
#include <vector>

using namespace Protocol;

TEST(FrameLayout, StationFieldKeepsTheLowByteShiftedByFour)
{
    const struct
    {
        int stationNo;
        quint16 field;
    } cases[] = {
        {0x00, 0x0000}, {0x03, 0x0030}, {0x25, 0x0250}, {0xFF, 0x0FF0}, {0x1AB, 0x0AB0}, {-1, 0x0FF0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stationField(c.stationNo), c.field) << "station " << c.stationNo;
}

// The command codes by data type are pinned by the golden frames of the read
// and write builders (ReadRequestsTest, WriteRequestsTest), unknown types
// included.

TEST(FrameLayout, FieldsAreBigEndianLowBitsAndTheChecksumClosesThem)
{
    QByteArray frame;
    appendByte(frame, 0x1FF);
    appendWord(frame, 0x12345);
    appendLong(frame, 0x89ABCDEF);
    appendChecksum(frame);
    // 0xFF + 0x23 + 0x45 + 0x89 + 0xAB + 0xCD + 0xEF = 0x457
    EXPECT_EQ(spaced(frame), "FF 23 45 89 AB CD EF 57");
}

TEST(FrameLayout, ChecksumCoversEveryByteOfALongFrame)
{
    QByteArray frame(0x10000, '\0');
    frame[0] = 0x40;
    frame[0xFFFF] = 0x02; // the byte a 16-bit count would leave out
    appendChecksum(frame);
    EXPECT_EQ(frame.size(), 0x10001);
    EXPECT_EQ(quint8(frame.at(0x10000)), 0x42);
}

#ifndef _WIN32 // holds address space with mmap: the Linux i386 layout
// A long frame may lie more than 2 GiB from where small allocations go (i386
// puts large blocks at the top of the address space). Summing it must not
// lay a second array over its bytes: the offset from that array's header to
// the bytes would overflow, which the undefined-behaviour build aborts on.
TEST(FrameLayout, ChecksumOfALongFrameFarFromSmallAllocations)
{
    // Address space is held, top down, until the next mapping is far from the
    // small allocations, so that the frame's bytes land there.
    void *probe = std::malloc(16);
    const qint64 smallAt = qint64(quintptr(probe));
    std::free(probe);
    // Chunks smaller than the frame: every hole it would fit is filled.
    const size_t chunk = size_t(192) << 10;
    std::vector<void *> held;
    for (int i = 0; i < 20000; ++i) {
        void *p = mmap(nullptr, chunk, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            break;
        held.push_back(p);
        if (qAbs(qint64(quintptr(p)) - smallAt) > qint64(0x80000000LL) + qint64(chunk))
            break;
    }
    QByteArray frame(3 * 0x10000 + 5, '\x01');
    for (void *p : held)
        munmap(p, chunk);
    const qint64 distance = qAbs(qint64(quintptr(frame.constData())) - smallAt);
    RecordProperty("distance", QByteArray::number(distance).constData());

    appendChecksum(frame);
    EXPECT_EQ(quint8(frame.at(frame.size() - 1)), quint8((3 * 0x10000 + 5) & 0xFF));
}
#endif

TEST(FrameLayout, VariantBHeaderCarriesTheVariable)
{
    VarInfo var = distinctVar(5, 0x00ABCDEF, 0x125);
    var.ownerKind = 0x1A5;
    var.isWrite = 0;
    var.linkId = 0x107;
    var.count = 2;
    var.aux1 = -1;
    var.aux2 = 0;
    EXPECT_EQ(spaced(variantBHeader(var, 0x16)), "16 A5 00 07 25 00 05 00 AB CD EF 00 02 FF FF FF FF 00 00 00 00");
}

TEST(FrameLayout, FrameRecordTakesTheReplyExpectationAndTheWholeVariable)
{
    const VarInfo var = distinctVar(2, 0x10, 1, bytes("78 56 34 12"));
    const FrameInfo frame = makeFrame(var, bytes("01 02 03"), 15, 10, 4);
    EXPECT_EQ(spaced(frame.frame), "01 02 03");
    EXPECT_EQ(frame.frameLen, 3);
    EXPECT_EQ(frame.replyLen, 15);
    EXPECT_EQ(frame.dataOffset, 10);
    EXPECT_EQ(frame.dataLen, 4);
    expectCarries(frame, var);
}
