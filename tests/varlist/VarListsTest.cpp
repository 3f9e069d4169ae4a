// What enters the write and one-shot read lists: merged writes, split and
// de-duplicated one-shot reads, and the size limit.
#include "varlist/VarLists.h"
#include "VarInfoTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Block
{
    int regAddr;
    int count;
};

// A pending write with a value of its own, so that an overwrite is visible.
VarInfo pendingWrite(int stationNo, int dataType, int regAddr, int count, char tag)
{
    VarInfo var = listEntry(dataType, regAddr, stationNo, count);
    var.isWrite = 1;
    var.hostText = QString(QLatin1Char(tag));
    var.value = QByteArray(2, tag);
    return var;
}

QList<VarInfo> distinctList(int size)
{
    QList<VarInfo> list;
    for (int i = 0; i < size; ++i)
        list.append(pendingWrite(1, 1, 0x1000 + i, 1, 'o'));
    return list;
}

struct WriteCase
{
    const char *name;
    std::vector<Block> pending; // station 1, type 1
    int stationNo;
    int dataType;
    Block incoming;
    int expectedSize;
    int overwritten; // index overwritten, -1: appended at the end
};

TEST(QueueWrite, MergesBehindTheHeadOnly)
{
    const WriteCase cases[] = {
        {"empty list", {}, 1, 1, {0x10, 1}, 1, -1},
        {"equal to the only entry", {{0x10, 1}}, 1, 1, {0x10, 1}, 2, -1},
        {"equal to index 2", {{0x10, 1}, {0x11, 1}, {0x12, 2}}, 1, 1, {0x12, 2}, 3, 2},
        {"only the head equal", {{0x10, 1}, {0x11, 1}, {0x12, 1}}, 1, 1, {0x10, 1}, 4, -1},
        {"length differs", {{0x10, 1}, {0x11, 1}, {0x12, 1}}, 1, 1, {0x12, 2}, 4, -1},
        {"station differs", {{0x10, 1}, {0x11, 1}}, 2, 1, {0x11, 1}, 3, -1},
        {"type differs", {{0x10, 1}, {0x11, 1}}, 1, 3, {0x11, 1}, 3, -1},
        {"first match wins", {{0x10, 1}, {0x11, 1}, {0x11, 1}}, 1, 1, {0x11, 1}, 3, 1},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<VarInfo> list;
        for (const Block &b : c.pending)
            list.append(pendingWrite(1, 1, b.regAddr, b.count, 'o'));
        const QList<VarInfo> before = list;
        VarInfo var = pendingWrite(c.stationNo, c.dataType, c.incoming.regAddr, c.incoming.count, 'n');
        var.ownerKind = 7;
        var.ownerId = 8;

        ASSERT_EQ(c.expectedSize, VarList::queueWrite(list, var, 0));
        ASSERT_EQ(c.expectedSize, list.size());
        const int changed = c.overwritten >= 0 ? c.overwritten : list.size() - 1;
        for (int i = 0; i < list.size(); ++i)
            EXPECT_EQ(i == changed ? var : before.at(i), list.at(i)) << "index " << i;
    }
}

TEST(QueueWrite, LimitStopsOnlyMergingAppends)
{
    QList<VarInfo> list = distinctList(VarList::Limit);
    const VarInfo fresh = pendingWrite(1, 1, 0x10, 1, 'n');

    EXPECT_EQ(1024, VarList::queueWrite(list, fresh, 0));
    EXPECT_EQ(0x1000 + 1023, list.last().regAddr);

    const VarInfo update = pendingWrite(1, 1, 0x1000 + 500, 1, 'n');
    EXPECT_EQ(1024, VarList::queueWrite(list, update, 0));
    EXPECT_EQ(update, list.at(500));

    EXPECT_EQ(1025, VarList::queueWrite(list, fresh, 1));
    EXPECT_EQ(1026, VarList::queueWrite(list, fresh, 1));
    EXPECT_EQ(1026, VarList::queueWrite(list, pendingWrite(1, 1, 0x20, 1, 'n'), 0));
}

TEST(PlainAppends, TakeAnyRecordWithoutLimit)
{
    VarList::ReadList reads;
    QList<VarInfo> once = distinctList(VarList::Limit);
    VarInfo odd = listEntry(99, -1, -5, 0);
    odd.addrText = QString::fromLatin1("not an address");

    EXPECT_EQ(1, VarList::appendRead(reads, odd));
    EXPECT_EQ(2, VarList::appendRead(reads, odd));
    EXPECT_EQ(1025, VarList::appendOnce(once, odd));
    EXPECT_EQ(odd, reads.at(1));
    EXPECT_EQ(odd, once.last());
}

struct PrepareCase
{
    int dataType;
    const char *text;
    int multiStation;
    bool valid;
    int parsed;
    int stationNo; // station of the prepared record (it carries 3, the link 7)
};

TEST(PrepareOnceRead, ValidatesAndPreparesTheCallersRecord)
{
    const PrepareCase cases[] = {
        {1, "20", 0, true, 0x20, 7}, {1, "20", 1, true, 0x20, 3}, {0, "16", 0, true, 16, 7}, {5, "1A", 1, true, 26, 3},
        {0, "13", 0, false, 0, 3},   {0, "0C", 0, false, 0, 3},   {1, "XY", 0, false, 0, 3}, {2, "", 1, false, 0, 3},
    };
    const ComInfo link = makeCom(0, 7, 4);
    for (const PrepareCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.dataType << " text \"" << c.text << "\" multiStation "
                                        << c.multiStation);
        ComInfo com = link;
        com.multiStation = c.multiStation;
        VarInfo var = listEntry(c.dataType, 100, 3, 10);
        var.addrText = QString::fromLatin1(c.text);
        var.aux1 = 11;
        var.aux2 = 12;
        const VarInfo before = var;
        int parsed = -99;

        ASSERT_EQ(c.valid, VarList::prepareOnceRead(var, com, &parsed));
        if (!c.valid) {
            EXPECT_EQ(before, var);
            EXPECT_EQ(-99, parsed);
            continue;
        }
        EXPECT_EQ(c.parsed, parsed);
        VarInfo expected = before;
        expected.aux1 = 0;
        expected.aux2 = 0;
        expected.stationNo = c.stationNo;
        EXPECT_EQ(expected, var);
    }
}

struct SplitCase
{
    const char *name;
    int dataType;
    const char *text;
    int regAddr;
    int count;
    int blockLen;
    std::vector<Block> blocks;
};

TEST(QueueOnceRead, SplitsByDataType)
{
    const SplitCase cases[] = {
        {"bits, short last block", 0, "12", 100, 10, 4, {{100, 4}, {104, 4}, {108, 2}}},
        {"bits, whole blocks", 0, "12", 100, 8, 4, {{100, 4}, {104, 4}}},
        {"bits, one short block", 0, "12", 100, 3, 4, {{100, 3}}},
        {"16-bit", 1, "20", 5, 3, 4, {{0x20, 1}, {0x21, 1}, {0x22, 1}}},
        {"16-bit, type 3", 3, "20", 5, 2, 4, {{0x20, 1}, {0x21, 1}}},
        {"32-bit, odd length", 2, "40", 5, 3, 4, {{0x40, 2}, {0x42, 1}}},
        {"32-bit, even length", 2, "40", 5, 4, 4, {{0x40, 2}, {0x42, 2}}},
        {"32-bit, type 4", 4, "40", 5, 1, 4, {{0x40, 1}}},
        {"float", 5, "40", 5, 6, 4, {{0x40, 2}, {0x42, 2}, {0x44, 2}}},
        {"type outside 1 to 5 splits like bits", 7, "40", 100, 5, 2, {{100, 2}, {102, 2}, {104, 1}}},
        {"no length", 1, "20", 5, 0, 4, {}},
        // Negative lengths divide as C++ does, truncating toward zero.
        {"negative length shorter than a bit block", 0, "12", 100, -3, 4, {{100, -3}}},
        {"negative length of a whole bit block", 0, "12", 100, -4, 4, {}},
        {"negative length beyond a bit block", 0, "12", 100, -5, 4, {}},
        {"negative length kept whole", 0, "12", 100, -3, 0, {{100, -3}}},
        {"32-bit, length -1", 2, "40", 5, -1, 4, {{0x40, -1}}},
        {"32-bit, type 4, length -1", 4, "40", 5, -1, 4, {{0x40, -1}}},
        {"float, length -1", 5, "40", 5, -1, 4, {{0x40, -1}}},
        {"32-bit, length -2", 2, "40", 5, -2, 4, {}},
        {"16-bit, length -1", 1, "20", 5, -1, 4, {}},
        {"block size 0 keeps one block", 0, "12", 100, 10, 0, {{100, 10}}},
        {"negative block size keeps one block", 0, "12", 100, 10, -4, {{100, 10}}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        VarInfo var = listEntry(c.dataType, c.regAddr, 3, c.count);
        var.addrText = QString::fromLatin1(c.text);
        int parsed = -1;
        ASSERT_TRUE(VarList::prepareOnceRead(var, makeCom(1, 7, c.blockLen), &parsed));
        const VarInfo prepared = var;
        QList<VarInfo> list;

        ASSERT_EQ(int(c.blocks.size()), VarList::queueOnceRead(list, var, parsed, c.blockLen));
        ASSERT_EQ(int(c.blocks.size()), list.size());
        for (int i = 0; i < list.size(); ++i) {
            VarInfo expected = prepared;
            expected.regAddr = c.blocks[i].regAddr;
            expected.count = c.blocks[i].count;
            EXPECT_EQ(expected, list.at(i)) << "block " << i;
        }
        // The caller's record ends as the last block, or as it was.
        EXPECT_EQ(list.isEmpty() ? prepared : list.last(), var);
    }
}

TEST(QueueOnceRead, SingleStationNumberReachesEntriesAndCaller)
{
    VarInfo var = listEntry(1, 0, 3, 2);
    var.addrText = QString::fromLatin1("20");
    const ComInfo com = makeCom(0, 7, 4);
    int parsed = -1;
    ASSERT_TRUE(VarList::prepareOnceRead(var, com, &parsed));
    QList<VarInfo> list;
    ASSERT_EQ(2, VarList::queueOnceRead(list, var, parsed, com.blockLen));

    EXPECT_EQ(7, list.at(0).stationNo);
    EXPECT_EQ(7, list.at(1).stationNo);
    EXPECT_EQ(7, var.stationNo);
    EXPECT_EQ(0x21, var.regAddr);
    EXPECT_EQ(1, var.count);
}

struct RepeatCase
{
    const char *name;
    int ownerKind;
    int ownerId;
    int stationNo;
    int count; // the first request reads 3 registers from 0x20
    int expectedSize;
};

TEST(QueueOnceRead, SkipsBlocksTheSameRequesterAlreadyWaitsFor)
{
    const RepeatCase cases[] = {
        {"same request", 1, 1, 3, 3, 3},
        {"other owner kind", 2, 1, 3, 3, 6},
        {"other owner id", 1, 2, 3, 3, 6},
        {"other station", 1, 1, 4, 3, 6},
        {"longer request adds only the new blocks", 1, 1, 3, 5, 5},
    };
    for (const RepeatCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<VarInfo> list;
        VarInfo first = listEntry(1, 0, 3, 3);
        ASSERT_EQ(3, VarList::queueOnceRead(list, first, 0x20, 4));

        VarInfo again = listEntry(1, 0, c.stationNo, c.count);
        again.ownerKind = c.ownerKind;
        again.ownerId = c.ownerId;
        EXPECT_EQ(c.expectedSize, VarList::queueOnceRead(list, again, 0x20, 4));
        EXPECT_EQ(0x20 + c.count - 1, again.regAddr);
    }
}

TEST(QueueOnceRead, FullListDropsBlocksButCallerSeesTheLastOne)
{
    QList<VarInfo> list = distinctList(VarList::Limit - 1);
    VarInfo var = listEntry(1, 0, 3, 3);

    EXPECT_EQ(1024, VarList::queueOnceRead(list, var, 0x20, 4));
    EXPECT_EQ(0x20, list.last().regAddr);
    EXPECT_EQ(0x22, var.regAddr);
    EXPECT_EQ(1, var.count);

    // Past the limit (through plain appends) nothing more is taken.
    VarList::appendOnce(list, var);
    VarInfo more = listEntry(2, 0, 3, 4);
    EXPECT_EQ(1025, VarList::queueOnceRead(list, more, 0x80, 4));
    EXPECT_EQ(0x82, more.regAddr);
    EXPECT_EQ(2, more.count);
}

} // namespace
