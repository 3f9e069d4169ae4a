#include "protocol/Checksum.h"

#include <gtest/gtest.h>

using Protocol::checksum;

TEST(Checksum, SumsUnsignedBytesUpToTheCount)
{
    const QByteArray wordRead = QByteArray::fromHex("08 02 50 B0 04 02 51 12 34");
    const struct
    {
        QByteArray bytes;
        int count;
        int sum;
    } cases[] = {
        {wordRead, 9, 0x1A7}, // the full sum, not only its low byte
        {wordRead, 0, 0},
        {wordRead, 3, 0x08 + 0x02 + 0x50},
        {wordRead, 100, 0x1A7},    // never beyond the array
        {wordRead, -1, 0x1A7},     // 0xFFFF as a 16-bit count
        {wordRead, 0x10001, 0x08}, // 1 as a 16-bit count
        {QByteArray::fromHex("FF FF 80"), 3, 0x27E},
        {QByteArray(), 5, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checksum(c.bytes, c.count), c.sum) << "count " << c.count;
}

TEST(Checksum, CountsAtMostSixteenBitsOfBytes)
{
    const QByteArray ones(0x10010, '\xFF');
    EXPECT_EQ(checksum(ones, 0xFFFF), 0xFFFF * 0xFF);
    EXPECT_EQ(checksum(ones, 0x10000), 0);
    EXPECT_EQ(checksum(ones, 0x10005), 5 * 0xFF);
}
