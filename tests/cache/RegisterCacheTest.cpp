#include <gtest/gtest.h>

#include <vector>

#include "cache/RegisterCache.h"
#include "CacheTestSupport.h"

using CacheTest::bytes;
using CacheTest::Entry;
using CacheTest::snapshot;

namespace {

const QByteArray zeros4(4, '\0');

TEST(RegisterCache, LookupCreatesOnceWithFourZeroBytes)
{
    RegisterCache cache;
    EXPECT_EQ(0, cache.findRegister(1, 1, 0x100));
    EXPECT_EQ(0, cache.findRegister(1, 1, 0x100));
    const std::vector<Entry> expected = {{1, 1, 0x100, zeros4}};
    EXPECT_EQ(expected, snapshot(cache));
}

TEST(RegisterCache, TypeIsPartOfTheKey)
{
    RegisterCache cache;
    cache.setValue(1, 1, 0x100, bytes({0x34, 0x12}));
    EXPECT_EQ(1, cache.findRegister(1, 3, 0x100));
    cache.setValue(1, 3, 0x100, bytes({0x78, 0x56}));
    const std::vector<Entry> expected = {{1, 1, 0x100, bytes({0x34, 0x12})}, {1, 3, 0x100, bytes({0x78, 0x56})}};
    EXPECT_EQ(expected, snapshot(cache));
}

// The index must give exactly what a first-match scan in creation order
// gives: compare with a plain list over keys that differ in one field only,
// negative values and repeats included.
TEST(RegisterCache, IndexedLookupMatchesALinearScan)
{
    struct Key
    {
        int s, t, a;
    };
    std::vector<Key> model;
    RegisterCache cache;
    quint32 seed = 12345;
    for (int n = 0; n < 6000; ++n) {
        seed = seed * 1103515245u + 12345u;
        const Key k = {int(seed >> 28) % 3 - 1, int(seed >> 24) % 7 - 1, int((seed >> 8) % 600) - 100};
        size_t expected = 0;
        while (expected < model.size()
               && !(model[expected].s == k.s && model[expected].t == k.t && model[expected].a == k.a))
            ++expected;
        if (expected == model.size())
            model.push_back(k);
        ASSERT_EQ(int(expected), cache.findRegister(k.s, k.t, k.a)) << "lookup " << n;
    }
    ASSERT_EQ(int(model.size()), cache.size());
    // Walks in creation order, as a poll makes them, broken off at random,
    // a key now and then looked up twice in a row (a reply stores a value
    // and the host reads it back), with a key that is not there now and then.
    for (int walk = 0; walk < 200; ++walk) {
        seed = seed * 1103515245u + 12345u;
        size_t i = (seed >> 8) % model.size();
        for (int step = 0; step < 40 && i < model.size(); ++step, ++i) {
            ASSERT_EQ(int(i), cache.findRegister(model[i].s, model[i].t, model[i].a)) << "walk " << walk;
            if ((seed >> (step % 24)) & 1) {
                ASSERT_EQ(int(i), cache.findRegister(model[i].s, model[i].t, model[i].a)) << "again " << walk;
            }
        }
        if (walk % 10 == 0) {
            model.push_back({7, 1, walk});
            ASSERT_EQ(int(model.size()) - 1, cache.findRegister(7, 1, walk));
        }
    }
    ASSERT_EQ(int(model.size()), cache.size());
    for (size_t i = 0; i < model.size(); ++i) {
        const RegInfo *r = cache.registerAt(int(i));
        ASSERT_TRUE(r->stationNo == model[i].s && r->dataType == model[i].t && r->regAddr == model[i].a) << i;
    }
}

// The decoder and the readers hold an entry while they look up others; an
// entry never moves, whatever is added after it.
TEST(RegisterCache, EntriesStayWhereTheyAreWhileOthersAreAdded)
{
    RegisterCache cache;
    cache.setValue(1, 1, 0x10, bytes({0x34, 0x12}));
    const RegInfo *first = cache.registerAt(0);
    RegInfo &held = cache.entry(1, 1, 0x10);
    for (int a = 0; a < 5000; ++a)
        cache.findRegister(2, 1, a);
    EXPECT_EQ(first, cache.registerAt(0));
    EXPECT_EQ(first, &held);
    EXPECT_EQ(&cache.entry(2, 1, 4999), cache.registerAt(5000));
    EXPECT_EQ(bytes({0x34, 0x12}), cache.registerAt(0)->value());
    EXPECT_EQ(zeros4, cache.registerAt(5000)->value());
    EXPECT_EQ(nullptr, cache.registerAt(5001));
    EXPECT_EQ(nullptr, cache.registerAt(-1));
}

TEST(RegisterCache, SetValueReplacesTheWholeValue)
{
    RegisterCache cache;
    cache.setValue(0, 2, 0x10, bytes({1, 2, 3, 4}));
    cache.setValue(0, 2, 0x10, bytes({9}));
    EXPECT_EQ(bytes({9}), cache.registerAt(0)->value());
    EXPECT_EQ(1, cache.size());
}

struct WriteCase
{
    const char *name;
    int dataType;
    int count;
    QByteArray value;
    std::vector<Entry> expected; // station 2, from address 0x100
};

TEST(RegisterCache, StoreWrite)
{
    const QByteArray eight = bytes({1, 2, 3, 4, 5, 6, 7, 8});
    const WriteCase cases[] = {
        {"32-bit, two values", 2, 4, eight, {{2, 2, 0x100, bytes({1, 2, 3, 4})}, {2, 2, 0x102, bytes({5, 6, 7, 8})}}},
        {"32-bit, count 3 is one value", 2, 3, eight, {{2, 2, 0x100, bytes({1, 2, 3, 4})}}},
        {"32-bit, five bytes", 4, 4, eight.left(5), {{2, 4, 0x100, bytes({1, 2, 3, 4})}}},
        {"float stored as given", 5, 2, eight, {{2, 5, 0x100, bytes({1, 2, 3, 4})}}},
        {"16-bit", 1, 2, eight.left(4), {{2, 1, 0x100, bytes({1, 2})}, {2, 1, 0x101, bytes({3, 4})}}},
        {"16-bit, three bytes", 3, 2, eight.left(3), {{2, 3, 0x100, bytes({1, 2})}}},
        {"bits, two bytes for three", 0, 3, bytes({1, 7}), {{2, 0, 0x100, bytes({1})}, {2, 0, 0x101, bytes({7})}}},
        {"count 0", 1, 0, eight, {}},
        {"count -1", 2, -1, eight, {}},
        {"type 6", 6, 4, eight, {}},
        {"type -1", -1, 4, eight, {}},
    };
    for (const WriteCase &c : cases) {
        RegisterCache cache;
        VarInfo var = VarInfo();
        var.isWrite = 1;
        var.dataType = c.dataType;
        var.stationNo = 2;
        var.regAddr = 0x100;
        var.count = c.count;
        var.value = c.value;
        Cache::storeWrite(cache, var);
        EXPECT_EQ(c.expected, snapshot(cache)) << c.name;
    }
}

TEST(RegisterCache, StoreWriteKeepsOtherEntriesAndOrder)
{
    RegisterCache cache;
    cache.findRegister(2, 1, 0x101);
    cache.findRegister(2, 3, 0x100);
    VarInfo var = VarInfo();
    var.dataType = 1;
    var.stationNo = 2;
    var.regAddr = 0x100;
    var.count = 2;
    var.value = bytes({1, 2, 3, 4});
    Cache::storeWrite(cache, var);
    const std::vector<Entry> expected = {
        {2, 1, 0x101, bytes({3, 4})}, {2, 3, 0x100, zeros4}, {2, 1, 0x100, bytes({1, 2})}};
    EXPECT_EQ(expected, snapshot(cache));
}

} // namespace
