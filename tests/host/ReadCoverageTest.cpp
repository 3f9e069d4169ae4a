// Only what a read fetched counts as read: one cyclic read per value of a
// word variable, and a bit read's frame covering only its status bits.
#include "ReadCoverage.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <random>

namespace {

PollVar var(int dataType, int regAddr, int count)
{
    PollVar v;
    v.dataType = dataType;
    v.regAddr = regAddr;
    v.addrText = QString::number(regAddr, dataType == 0 ? 10 : 16).toUpper();
    v.count = count;
    return v;
}

TEST(ReadCoverage, AWordVariableIsReadValueByValue)
{
    struct Case
    {
        PollVar v;
        QStringList addresses;
        int count;
    };
    const Case cases[] = {
        {var(1, 0x100, 1), {"100"}, 1}, {var(1, 0x100, 4), {"100", "101", "102", "103"}, 1},
        {var(2, 0x120, 2), {"120"}, 2}, {var(5, 0x1FE, 6), {"1FE", "200", "202"}, 2},
        {var(0, 25, 3), {"25"}, 3}, // a bit read is one request whatever the count
    };
    for (const Case &c : cases) {
        const QList<ReadUnit> units = readUnits(c.v);
        QStringList addresses;
        for (const ReadUnit &u : units) {
            addresses << u.addrText;
            EXPECT_EQ(u.count, c.count);
        }
        EXPECT_EQ(addresses, c.addresses);
    }
    EXPECT_EQ(valueCount(var(2, 0x120, 4)), 2);
    EXPECT_EQ(valueCount(var(0, 25, 3)), 3);
}

TEST(ReadCoverage, AReadCoversOnlyWhatItFetched)
{
    const PollVarList vars = {var(1, 0x100, 4), var(2, 0x100, 4), var(0, 2, 1),
                              var(0, 36, 1),    var(0, 12, 1),    var(1, 0x100, 1)};
    const QList<int> stations = {1, 1, 1, 1, 1, 2};
    struct Case
    {
        int variant;
        int dataType;
        int regAddr;
        int frame;
        QList<CoveredValue> covered;
    };
    const Case cases[] = {
        {0, 1, 0x102, 0, {{0, 2}}}, // the third value of the 16-bit list only
        {0, 2, 0x102, 0, {{1, 1}}}, // the second 32-bit value
        {0, 2, 0x101, 0, {}},       // between two 32-bit values: none
        {0, 0, 36, 0, {{3, 0}}},    // the first frame carries bit 36, not 2 or 12
        {0, 0, 36, 1, {{2, 0}}},    // the second frame carries bit 2
        {0, 0, 36, 2, {{4, 0}}},    // the third bit 12
        {1, 0, 36, 0, {{3, 0}}},    // variant B's one frame: the first status word only
    };
    for (const Case &c : cases) {
        EXPECT_EQ(coveredValues(vars, stations, c.variant, 1, c.dataType, c.regAddr, c.frame), c.covered)
            << "variant " << c.variant << " type " << c.dataType << " addr " << c.regAddr << " frame " << c.frame;
    }
    // Another station's variable is not covered by this station's read.
    EXPECT_TRUE(coveredValues(vars, stations, 0, 2, 1, 0x101, 0).isEmpty());
    EXPECT_EQ(coveredValues(vars, stations, 0, 2, 1, 0x100, 0), QList<CoveredValue>({{5, 0}}));
}

TEST(ReadCoverage, TheIndexAnswersAsTheScanDoes)
{
    // Crowded random variables: overlapping lists, shared addresses, several
    // stations, every type; every lookup near them, in both variants.
    std::mt19937 random(11);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 20; ++round) {
        PollVarList vars;
        QList<int> stations;
        const int size = pick(1, 300);
        for (int i = 0; i < size; ++i) {
            const int dataType = pick(0, 5);
            if (dataType == 0)
                vars.append(var(0, pick(0, 40), pick(1, 8)));
            else
                vars.append(var(dataType, pick(0, 64), pick(1, 12)));
            stations.append(pick(0, 3));
        }
        const CoverageIndex index(vars, stations);
        // The poll loop keeps one vector for every lookup: what an earlier one
        // left in it must not show.
        QVector<CoveredValue> reused;
        for (int lookup = 0; lookup < 400; ++lookup) {
            const int variant = pick(0, 1);
            const int stationNo = pick(0, 4);
            const int dataType = pick(0, 6);
            const int regAddr = dataType == 0 ? pick(0, 40) : pick(0, 90);
            const int frame = pick(0, 5);
            const QList<CoveredValue> scan =
                coveredValues(vars, stations, variant, stationNo, dataType, regAddr, frame);
            ASSERT_EQ(index.covered(variant, stationNo, dataType, regAddr, frame), scan)
                << "round " << round << " station " << stationNo << " type " << dataType << " addr " << regAddr
                << " frame " << frame;
            index.covered(variant, stationNo, dataType, regAddr, frame, &reused);
            ASSERT_EQ(reused.toList(), scan) << "round " << round << ", lookup " << lookup << " into a used vector";
        }
        // In the index's own order too, as a pass over the cyclic reads asks.
        for (int dataType = 1; dataType <= 6; ++dataType) {
            for (int stationNo = 0; stationNo <= 4; ++stationNo) {
                for (int regAddr = 0; regAddr <= 90; ++regAddr) {
                    ASSERT_EQ(index.covered(0, stationNo, dataType, regAddr, 0),
                              coveredValues(vars, stations, 0, stationNo, dataType, regAddr, 0))
                        << "round " << round << " in order: station " << stationNo << " type " << dataType << " addr "
                        << regAddr;
                }
            }
        }
    }
}

} // namespace
