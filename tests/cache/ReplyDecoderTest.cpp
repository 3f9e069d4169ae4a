#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include <QString>

#include "cache/RegisterCache.h"
#include "cache/ReplyDecoder.h"
#include "CacheTestSupport.h"

using namespace Cache;
using CacheTest::bytes;
using CacheTest::Entry;
using CacheTest::frameFor;
using CacheTest::snapshot;

namespace {

// A read reply: ten header bytes, the data from offset 10, a checksum byte
// (the decoder does not look at it).
QByteArray replyWith(const QByteArray &data)
{
    return QByteArray(10, '\x11') + data + QByteArray(1, '\x22');
}

struct WordCase
{
    const char *name;
    int dataType;
    int dataOffset;
    int dataLen;
    QByteArray reply;
    std::vector<Entry> expected;
};

TEST(ReplyDecoder, WordTypes)
{
    const WordCase cases[] = {
        {"16-bit", 1, 10, 2, replyWith(bytes({0x12, 0x34})), {{3, 1, 0x200, bytes({0x34, 0x12})}}},
        {"16-bit type 3", 3, 10, 2, replyWith(bytes({0x12, 0x34})), {{3, 3, 0x200, bytes({0x34, 0x12})}}},
        {"two registers",
         1,
         10,
         4,
         replyWith(bytes({0x12, 0x34, 0xAB, 0xCD})),
         {{3, 1, 0x200, bytes({0x34, 0x12})}, {3, 1, 0x201, bytes({0xCD, 0xAB})}}},
        {"odd dataLen rounds down",
         1,
         10,
         3,
         replyWith(bytes({0x12, 0x34, 0x56})),
         {{3, 1, 0x200, bytes({0x34, 0x12})}}},
        {"32-bit, low word first",
         2,
         10,
         4,
         replyWith(bytes({0x00, 0x01, 0x00, 0x02})),
         {{3, 2, 0x200, bytes({0x01, 0x00, 0x02, 0x00})}}},
        {"32-bit type 4",
         4,
         10,
         4,
         replyWith(bytes({0x56, 0x78, 0x12, 0x34})),
         {{3, 4, 0x200, bytes({0x78, 0x56, 0x34, 0x12})}}},
        {"float 12.5",
         5,
         10,
         4,
         replyWith(bytes({0x00, 0x05, 0x00, 0x0C})),
         {{3, 5, 0x200, bytes({0x00, 0x00, 0x48, 0x41})}}},
        {"float 3.50",
         5,
         10,
         4,
         replyWith(bytes({0x00, 0x32, 0x00, 0x03})),
         {{3, 5, 0x200, bytes({0x00, 0x00, 0x60, 0x40})}}},
        {"float, W1 = 0 gives W2 exactly",
         5,
         10,
         4,
         replyWith(bytes({0x00, 0x00, 0xFF, 0xFF})),
         {{3, 5, 0x200, bytes({0x00, 0xFF, 0x7F, 0x47})}}},
        {"16-bit, reply one byte short", 1, 10, 2, QByteArray(11, '\0'), {{3, 1, 0x200, QByteArray()}}},
        {"second register missing",
         1,
         10,
         4,
         replyWith(bytes({0x12, 0x34, 0xAB})).left(13),
         {{3, 1, 0x200, bytes({0x34, 0x12})}, {3, 1, 0x201, QByteArray()}}},
        {"32-bit shorter than off + 4",
         2,
         10,
         4,
         replyWith(bytes({0x00, 0x01, 0x00})).left(13),
         {{3, 2, 0x200, QByteArray()}}},
        {"float shorter than off + 4", 5, 10, 4, QByteArray(13, '\0'), {{3, 5, 0x200, QByteArray()}}},
        {"empty reply", 4, 10, 4, QByteArray(), {{3, 4, 0x200, QByteArray()}}},
        {"negative offset", 1, -2, 2, replyWith(bytes({0x12, 0x34})), {{3, 1, 0x200, QByteArray()}}},
        {"huge offset", 2, INT_MAX, 4, replyWith(bytes({0x00, 0x01, 0x00, 0x02})), {{3, 2, 0x200, QByteArray()}}},
        {"no data bytes", 1, 10, 0, replyWith(bytes({0x12, 0x34})), {}},
        {"type 6", 6, 10, 2, replyWith(bytes({0x12, 0x34})), {}},
        {"type -1", -1, 10, 2, replyWith(bytes({0x12, 0x34})), {}},
    };
    for (const WordCase &c : cases) {
        RegisterCache cache;
        decodeReply(cache, frameFor(0, c.dataType, 3, 0x200, 13, c.dataOffset, c.dataLen), 0, c.reply);
        EXPECT_EQ(c.expected, snapshot(cache)) << c.name;
    }
}

TEST(ReplyDecoder, MissingBytesClearAnEarlierValue)
{
    RegisterCache cache;
    cache.setValue(3, 2, 0x200, bytes({1, 2, 3, 4}));
    cache.setValue(3, 3, 0x200, bytes({5, 6})); // same address, other type: untouched
    decodeReply(cache, frameFor(0, 2, 3, 0x200, 15, 10, 4), 0, QByteArray(12, '\0'));
    const std::vector<Entry> expected = {{3, 2, 0x200, QByteArray()}, {3, 3, 0x200, bytes({5, 6})}};
    EXPECT_EQ(expected, snapshot(cache));
}

TEST(ReplyDecoder, FloatParts)
{
    EXPECT_EQ(12.5f, partsToFloat(5, 12));
    EXPECT_EQ(12.5f, partsToFloat(50, 12));
    EXPECT_EQ(1.5f, partsToFloat(5, 1)); // a leading zero after the point cannot travel
    EXPECT_EQ(7.0f, partsToFloat(0, 7));
    EXPECT_EQ(65535.65535f, partsToFloat(65535, 65535));
}

// The value must be exactly the decimal text "integer.fraction" as Qt reads
// it into a float, bit for bit: every fraction for the smallest and largest
// integer parts and one in the middle, and random pairs.
TEST(ReplyDecoder, FloatPartsAreTheirDecimalTextBitForBit)
{
    const auto asText = [](quint16 fraction, quint16 integer) {
        return (QString::number(uint(integer)) + QLatin1Char('.') + QString::number(uint(fraction))).toFloat();
    };
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (uint integer : {0u, 1u, 4097u, 65535u}) {
        for (uint fraction = 0; fraction < 65536; ++fraction) {
            ASSERT_TRUE(
                same(asText(quint16(fraction), quint16(integer)), partsToFloat(quint16(fraction), quint16(integer))))
                << integer << "." << fraction;
        }
    }
    quint32 seed = 99;
    for (int n = 0; n < 50000; ++n) {
        seed = seed * 1103515245u + 12345u;
        const quint16 integer = quint16(seed >> 16);
        seed = seed * 1103515245u + 12345u;
        const quint16 fraction = quint16(seed >> 16);
        ASSERT_TRUE(same(asText(fraction, integer), partsToFloat(fraction, integer))) << integer << "." << fraction;
    }
}

struct BitCase
{
    const char *name;
    int frameIndex;
    QByteArray data;
    std::vector<Entry> expected; // (station 3, type 0, bit number) in the order they are set
};

Entry bit(int bitNumber, int value)
{
    return Entry{3, 0, bitNumber, QByteArray(1, char(value))};
}

TEST(ReplyDecoder, StatusBits)
{
    const BitCase cases[] = {
        {"frame 0, S = 0x00000008",
         0,
         bytes({0x00, 0x00, 0x00, 0x08}),
         {bit(36, 1), bit(37, 0), bit(38, 0), bit(39, 0), bit(25, 1), bit(28, 1), bit(29, 1), bit(30, 1), bit(31, 1)}},
        {"frame 0, S = 0x007D0078",
         0,
         bytes({0x00, 0x7D, 0x00, 0x78}),
         {bit(36, 1), bit(37, 1), bit(38, 1), bit(39, 1), bit(25, 0), bit(28, 0), bit(29, 0), bit(30, 0), bit(31, 0)}},
        {"frame 0, only the group's bits count",
         0,
         bytes({0xFF, 0x01, 0xFF, 0x88}),
         {bit(36, 1), bit(37, 0), bit(38, 0), bit(39, 0), bit(25, 0), bit(28, 1), bit(29, 1), bit(30, 1), bit(31, 1)}},
        {"frame 0, short reply reads S = 0",
         0,
         bytes({0x00, 0x7D, 0x00}),
         {bit(36, 0), bit(37, 0), bit(38, 0), bit(39, 0), bit(25, 1), bit(28, 1), bit(29, 1), bit(30, 1), bit(31, 1)}},
        {"frame 1, bit 2 set", 1, bytes({0x00, 0x04}), {bit(2, 1)}},
        {"frame 1, byte off is not read", 1, bytes({0xFF, 0xFB}), {bit(2, 0)}},
        {"frame 2, 0x10", 2, bytes({0x00, 0x10}), {bit(12, 0)}},
        {"frame 2, 0x00", 2, bytes({0x00, 0x00}), {bit(12, 1)}},
        {"frame 2, short reply reads B = 0", 2, bytes({0x10}), {bit(12, 1)}},
        {"frame 3", 3, bytes({0x00, 0x01}), {bit(16, 1)}},
        {"frame 3, bit 0 clear", 3, bytes({0x00, 0xFE}), {bit(16, 0)}},
        {"frame 4", 4, bytes({0x00, 0x01}), {bit(24, 1)}},
        {"frame 4, short reply", 4, QByteArray(), {bit(24, 0)}},
        {"frame 5", 5, bytes({0xFF, 0xFF, 0xFF, 0xFF}), {}},
        {"frame -1", -1, bytes({0xFF, 0xFF, 0xFF, 0xFF}), {}},
    };
    for (const BitCase &c : cases) {
        RegisterCache cache;
        QByteArray reply = QByteArray(10, '\x11') + c.data;
        decodeReply(cache, frameFor(0, 0, 3, 12, 15, 10, 4), c.frameIndex, reply);
        EXPECT_EQ(c.expected, snapshot(cache)) << c.name;
    }
}

TEST(ReplyDecoder, StatusBitsReplaceEarlierValues)
{
    RegisterCache cache;
    cache.setValue(3, 0, 12, bytes({0x07, 0x07})); // a host's byte as written, and more
    decodeReply(cache, frameFor(0, 0, 3, 25, 13, 10, 2), 2, replyWith(bytes({0x00, 0x10})));
    const std::vector<Entry> expected = {bit(12, 0)};
    EXPECT_EQ(expected, snapshot(cache));
}

} // namespace
