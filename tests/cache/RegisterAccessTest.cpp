#include <gtest/gtest.h>

#include "cache/RegisterAccess.h"
#include "cache/RegisterCache.h"
#include "CacheTestSupport.h"

using namespace Cache;
using CacheTest::bytes;
using CacheTest::Entry;
using CacheTest::snapshot;

namespace {

const QByteArray zeros4(4, '\0');

TEST(ReadRegisters, UnknownAddressesReadZeroAndGetEntries)
{
    RegisterCache cache;
    QByteArray out;
    readRegisters(cache, 1, 3, 0x1A0, 2, out);
    EXPECT_EQ(zeros4, out);
    const std::vector<Entry> expected = {{3, 1, 0x1A0, zeros4}, {3, 1, 0x1A1, zeros4}};
    EXPECT_EQ(expected, snapshot(cache));
}

struct ReadCase
{
    const char *name;
    int dataType;
    int count;
    QByteArray before; // the host's array
    QByteArray after;
    int entries; // cache size afterwards
};

TEST(ReadRegisters, Table)
{
    // Station 3 from address 0x10: 16-bit 0x10 = 34 12, 0x11 empty (a short
    // reply), 0x12 = 78 56; 32-bit 0x10 = 01 02 03 04, 0x12 two bytes only;
    // bits 0x10 = 1, 0x11 = 7 (a host's byte).
    const auto fill = [](RegisterCache &cache) {
        cache.setValue(3, 1, 0x10, bytes({0x34, 0x12}));
        cache.setValue(3, 1, 0x11, QByteArray());
        cache.setValue(3, 1, 0x12, bytes({0x78, 0x56, 0x99}));
        cache.setValue(3, 4, 0x10, bytes({1, 2, 3, 4}));
        cache.setValue(3, 4, 0x12, bytes({5, 6}));
        cache.setValue(3, 0, 0x10, bytes({1}));
        cache.setValue(3, 0, 0x11, bytes({7}));
    };
    const int filled = 7;
    const QByteArray ten = bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9});
    const ReadCase cases[] = {
        {"16-bit keeps later bytes", 1, 2, ten, bytes({0x34, 0x12, 0, 0, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}), filled},
        {"16-bit grows the array", 1, 3, bytes({0xEE}), bytes({0x34, 0x12, 0, 0, 0x78, 0x56}), filled},
        {"16-bit, other type at the address", 3, 1, QByteArray(), bytes({0, 0}), filled + 1},
        {"32-bit, short entry reads zero", 4, 4, QByteArray(), bytes({1, 2, 3, 4, 0, 0, 0, 0}), filled},
        {"32-bit, count 3 reads one value", 4, 3, QByteArray(), bytes({1, 2, 3, 4}), filled},
        {"32-bit, count 1 reads nothing", 4, 1, ten, ten, filled},
        {"float, new entry", 5, 2, QByteArray(), zeros4, filled + 1},
        {"bits", 0, 3, QByteArray(), bytes({1, 7, 0}), filled + 1},
        {"count 0", 1, 0, ten, ten, filled},
        {"count -2", 1, -2, ten, ten, filled},
        {"type 6", 6, 2, ten, ten, filled},
        {"type -1", -1, 2, ten, ten, filled},
    };
    for (const ReadCase &c : cases) {
        RegisterCache cache;
        fill(cache);
        QByteArray out = c.before;
        readRegisters(cache, c.dataType, 3, 0x10, c.count, out);
        EXPECT_EQ(c.after.toHex(), out.toHex()) << c.name;
        EXPECT_EQ(c.entries, cache.size()) << c.name;
    }
}

TEST(ReadRegisters, ReadsBackAStoredWrite)
{
    RegisterCache cache;
    VarInfo var = VarInfo();
    var.dataType = 1;
    var.stationNo = 1;
    var.regAddr = 0x200;
    var.count = 1;
    var.value = bytes({0x34, 0x12});
    storeWrite(cache, var);
    QByteArray out;
    readRegisters(cache, 1, 1, 0x200, 1, out);
    EXPECT_EQ(bytes({0x34, 0x12}), out);
}

struct Block
{
    int regAddr;
    int count;
    QByteArray value;
};

struct BlockCase
{
    const char *name;
    int count;
    int blockLen;
    QByteArray value;
    std::vector<Block> expected; // whole write from 0x300
};

TEST(WriteBlocks, Table)
{
    QByteArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(char(i + 1));
    const BlockCase cases[] = {
        {"10 units in blocks of 4",
         10,
         4,
         twenty,
         {{0x300, 4, twenty.mid(0, 8)}, {0x304, 4, twenty.mid(8, 8)}, {0x308, 2, twenty.mid(16, 4)}}},
        {"exact multiple", 8, 4, twenty, {{0x300, 4, twenty.mid(0, 8)}, {0x304, 4, twenty.mid(8, 8)}}},
        {"fewer units than a block", 3, 4, twenty, {{0x300, 3, twenty.mid(0, 6)}}},
        {"missing bytes padded with zeros",
         5,
         2,
         twenty.left(7),
         {{0x300, 2, twenty.mid(0, 4)},
          {0x302, 2, twenty.mid(4, 3) + QByteArray(1, '\0')},
          {0x304, 1, QByteArray(2, '\0')}}},
        {"no value bytes", 1, 1, QByteArray(), {{0x300, 1, QByteArray(2, '\0')}}},
        {"count 0", 0, 4, twenty, {}},
        {"count -1", -1, 4, twenty, {}},
        {"blockLen 0", 10, 0, twenty, {}},
        {"blockLen -4", 10, -4, twenty, {}},
        // Block sizes far beyond the count: one block of the count.
        {"blockLen 2^30", 3, 1 << 30, twenty, {{0x300, 3, twenty.mid(0, 6)}}},
        {"largest blockLen", 2, 0x7FFFFFFF, twenty, {{0x300, 2, twenty.mid(0, 4)}}},
        // A count no request of the protocol can span is no write.
        {"count beyond the largest request", MaxUnits + 1, 1 << 30, twenty, {}},
        {"largest count", 0x7FFFFFFF, 1 << 30, twenty, {}},
    };
    for (const BlockCase &c : cases) {
        VarInfo whole = VarInfo();
        whole.ownerKind = 4;
        whole.ownerId = 77;
        whole.isWrite = 1;
        whole.variant = 1;
        whole.linkId = 9;
        whole.hostText = QString("screen");
        whole.addrText = QString("300");
        whole.dataType = 1;
        whole.stationNo = 5;
        whole.regAddr = 0x300;
        whole.count = c.count;
        whole.value = c.value;

        QList<VarInfo> blocks;
        for (int k = 0; k < writeBlockCount(c.count, c.blockLen); ++k)
            blocks.append(writeBlock(whole, c.blockLen, k));
        ASSERT_EQ(int(c.expected.size()), blocks.size()) << c.name;
        for (int k = 0; k < blocks.size(); ++k) {
            const VarInfo &b = blocks.at(k);
            EXPECT_EQ(c.expected[k].regAddr, b.regAddr) << c.name << " block " << k;
            EXPECT_EQ(c.expected[k].count, b.count) << c.name << " block " << k;
            EXPECT_EQ(c.expected[k].value.toHex(), b.value.toHex()) << c.name << " block " << k;
            EXPECT_TRUE(b.ownerKind == 4 && b.ownerId == 77 && b.isWrite == 1 && b.variant == 1 && b.linkId == 9
                        && b.hostText == whole.hostText && b.addrText == whole.addrText && b.dataType == 1
                        && b.stationNo == 5)
                << c.name << " block " << k;
        }
    }
}

} // namespace
