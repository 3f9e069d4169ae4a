#include "DriverFixture.h"

TEST_F(DriverTest, CacheOnlyWriteIsReadBackAndStationFollowsTheLink)
{
    com.writeMode = 0;
    EXPECT_EQ(driver->setRegisterData("t", 1, "1A0", 9, QByteArray("\x34\x12", 2), 1, 0, 0), 1);
    EXPECT_TRUE(driver->writeList().isEmpty());
    QByteArray out(10, '\x55');
    EXPECT_EQ(driver->getRegisterData(1, "1A0", 7, out, 2), 1); // station 1 in both
    EXPECT_EQ(out, QByteArray("\x34\x12\x00\x00\x55\x55\x55\x55\x55\x55", 10));
}

TEST_F(DriverTest, InvalidAddressTextsAreRejected)
{
    QByteArray out("keep");
    EXPECT_EQ(driver->getRegisterData(0, "13", 1, out, 1), 0);
    EXPECT_EQ(driver->getRegisterData(1, "xyz", 1, out, 1), 0);
    EXPECT_EQ(out, QByteArray("keep"));
    EXPECT_EQ(driver->setRegisterData("t", 1, "", 1, QByteArray(2, 0), 1, 0, 0), 0);
    EXPECT_EQ(driver->registerCache().size(), 0);
}

TEST_F(DriverTest, QueuedWritesAreSplitIntoBlocks)
{
    com.writeMode = 2;
    com.blockLen = 4;
    const QByteArray bytes(20, '\x07');
    EXPECT_EQ(driver->setRegisterData("t", 1, "100", 1, bytes, 10, 3, 8), 3);
    ASSERT_EQ(driver->writeList().size(), 3);
    const int addr[] = {0x100, 0x104, 0x108};
    const int units[] = {4, 4, 2};
    for (int i = 0; i < 3; ++i) {
        const VarInfo &w = driver->writeList().at(i);
        EXPECT_EQ(w.regAddr, addr[i]);
        EXPECT_EQ(w.count, units[i]);
        EXPECT_EQ(w.value.size(), 2 * units[i]);
        EXPECT_EQ(w.isWrite, 1);
        EXPECT_EQ(w.ownerKind, 3);
        EXPECT_EQ(w.ownerId, 8);
    }
}

struct QueueCase
{
    const char *what;
    int dataType;
    const char *addr;
    int count;
    int blockLen;
    int result;
    int queued;
};

TEST_F(DriverTest, QueuedWriteEdgeCases)
{
    const QueueCase cases[] = {
        {"bit without a write mask", 0, "36", 1, 4, 1, 0}, {"writable bit", 0, "12", 1, 4, 1, 1},
        {"nothing to write", 1, "10", 0, 4, 0, 0},         {"no block size", 1, "10", 2, 0, 0, 0},
        {"negative block size", 1, "10", 2, -3, 0, 0},
    };
    for (const QueueCase &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        com.writeMode = 2;
        com.blockLen = c.blockLen;
        EXPECT_EQ(driver->setRegisterData("t", c.dataType, c.addr, 1, QByteArray(4, '\x01'), c.count, 0, 0), c.result);
        EXPECT_EQ(driver->writeList().size(), c.queued);
    }
}

TEST_F(DriverTest, QueuedWriteShowsInTheCacheAtOnceOnlyWhileFailing)
{
    com.writeMode = 2;
    driver->setRegisterData("t", 1, "10", 1, QByteArray("\x01\x02", 2), 1, 0, 0);
    QByteArray out;
    driver->getRegisterData(1, "10", 1, out, 1);
    EXPECT_EQ(out, QByteArray(2, '\0'));

    com.retryLimit = 0;
    driver->comCommunication();
    answer(QByteArray()); // the write fails and is given up
    ASSERT_TRUE(driver->lastFailed());
    driver->setRegisterData("t", 1, "10", 1, QByteArray("\x03\x04", 2), 1, 0, 0);
    driver->getRegisterData(1, "10", 1, out, 1);
    EXPECT_EQ(out, QByteArray("\x03\x04", 2));
}

namespace {

// Fills the write list to its limit with writes of one register each at
// 0x1000, 0x1001, ...; the list behind the head can take merges only.
void fillWriteList(Corvalin &driver)
{
    for (int i = 0; i < 1024; ++i) {
        VarInfo w = VarInfo();
        w.isWrite = 1;
        w.dataType = 1;
        w.stationNo = 1;
        w.regAddr = 0x1000 + i;
        w.count = 1;
        w.value = QByteArray(2, '\0');
        driver.addListWriteVar(w, 1);
    }
}

void failTheLink(Corvalin &driver, ComInfo &com)
{
    VarInfo read = VarInfo();
    read.dataType = 1;
    read.stationNo = 1;
    read.count = 1;
    read.addrText = "10";
    driver.addListReadVar(read);
    com.retryLimit = 0;
    driver.comCommunication();
    driver.dataCom(QByteArray(), 0); // given up: the link is failing
}

} // namespace

// A write the full list drops is never sent: the cache must not show it, and
// the call says that nothing was queued.
TEST_F(DriverTest, WriteDroppedByTheFullListLeavesTheCacheAlone)
{
    failTheLink(*driver, com);
    ASSERT_TRUE(driver->lastFailed());
    fillWriteList(*driver);
    com.writeMode = 2;
    com.blockLen = 4;

    EXPECT_EQ(driver->setRegisterData("t", 1, "20", 1, QByteArray("\x11\x22", 2), 1, 0, 0), 0);
    EXPECT_EQ(driver->writeList().size(), 1024);
    QByteArray out;
    driver->getRegisterData(1, "20", 1, out, 1);
    EXPECT_EQ(out, QByteArray(2, '\0'));

    // A write that merges into a waiting entry is queued, and shown.
    EXPECT_EQ(driver->setRegisterData("t", 1, "1005", 1, QByteArray("\x33\x44", 2), 1, 0, 0), 1024);
    driver->getRegisterData(1, "1005", 1, out, 1);
    EXPECT_EQ(out, QByteArray("\x33\x44", 2));
    EXPECT_EQ(driver->writeList().at(5).value, QByteArray("\x33\x44", 2));
}

// Blocks are built one at a time; past a full list only those that merge are
// taken, wherever they lie in the write.
TEST_F(DriverTest, LongWriteIntoAFullListTakesOnlyTheBlocksThatMerge)
{
    fillWriteList(*driver);
    com.writeMode = 2;
    com.blockLen = 1;
    QByteArray value(2 * 65536, '\0');
    value[2 * 0x1003] = '\x5A';
    value[2 * 0x13FF] = '\x6B';
    EXPECT_EQ(driver->setRegisterData("t", 1, "0", 1, value, 65536, 0, 0), 1024);
    EXPECT_EQ(driver->writeList().size(), 1024);
    EXPECT_EQ(driver->writeList().at(3).value, QByteArray("\x5A\x00", 2));
    EXPECT_EQ(driver->writeList().at(0x3FF).value, QByteArray("\x6B\x00", 2));
    EXPECT_EQ(driver->writeList().at(0).value, QByteArray(2, '\0')); // the head is never rewritten
}

// Counts beyond any request of the protocol are refused: 0, nothing queued,
// stored or created, whatever the write mode and the block size.
TEST_F(DriverTest, CountsBeyondTheLargestRequestAreRefused)
{
    const struct
    {
        const char *what;
        int dataType;
        int count;
        int blockLen;
        int writeMode;
    } cases[] = {
        {"queued, just beyond", 1, 65537, 4, 2},
        {"queued, blocks of 2^30", 1, 1 << 30, 1 << 30, 2}, // 2 x units would overflow
        {"queued, largest count", 1, 0x7FFFFFFF, 0x7FFFFFFF, 2},
        {"cache only, bits", 0, 10000000, 4, 0},
        {"cache only, words", 2, 0x7FFFFFFF, 4, 0},
    };
    const QByteArray value(16, '\x01');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        com.writeMode = c.writeMode;
        com.blockLen = c.blockLen;
        const char *addr = c.dataType == 0 ? "12" : "10";
        EXPECT_EQ(driver->setRegisterData("t", c.dataType, addr, 1, value, c.count, 0, 0), 0);
        EXPECT_TRUE(driver->writeList().isEmpty());
        QByteArray out("keep");
        EXPECT_EQ(driver->getRegisterData(c.dataType, addr, 1, out, c.count), 0);
        EXPECT_EQ(out, QByteArray("keep"));
        EXPECT_EQ(driver->registerCache().size(), 0);
    }
    // The largest request itself is served.
    QByteArray out;
    EXPECT_EQ(driver->getRegisterData(1, "0", 1, out, 65536), 1);
    EXPECT_EQ(out.size(), 2 * 65536);
    com.writeMode = 2;
    com.blockLen = 65536;
    EXPECT_EQ(driver->setRegisterData("t", 1, "0", 1, value, 65536, 0, 0), 1);
    ASSERT_EQ(driver->writeList().size(), 1);
    EXPECT_EQ(driver->writeList().at(0).value.size(), 2 * 65536);
}
