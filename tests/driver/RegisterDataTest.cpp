#include "DriverFixture.h"

TEST_F(DriverTest, CacheOnlyWriteIsReadBackAndStationFollowsTheLink)
{
    com.writeMode = 0;
    EXPECT_EQ(driver->setRegisterData("t", 1, "1A0", 9, QByteArray("\x34\x12", 2), 1, 0, 0), 1);
    EXPECT_TRUE(driver->writeList().isEmpty());
    QByteArray out(10, '\x55');
    EXPECT_EQ(driver->getRegisterData(1, "1A0", 7, out, 2), 1);   // station 1 in both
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
    const int addr[] = { 0x100, 0x104, 0x108 };
    const int units[] = { 4, 4, 2 };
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

struct QueueCase { const char *what; int dataType; const char *addr; int count; int blockLen; int result; int queued; };

TEST_F(DriverTest, QueuedWriteEdgeCases)
{
    const QueueCase cases[] = {
        { "bit without a write mask", 0, "36", 1, 4, 1, 0 },
        { "writable bit", 0, "12", 1, 4, 1, 1 },
        { "nothing to write", 1, "10", 0, 4, 0, 0 },
        { "no block size", 1, "10", 2, 0, 0, 0 },
        { "negative block size", 1, "10", 2, -3, 0, 0 },
    };
    for (const QueueCase &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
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
    answer(QByteArray());   // the write fails and is given up
    ASSERT_TRUE(driver->lastFailed());
    driver->setRegisterData("t", 1, "10", 1, QByteArray("\x03\x04", 2), 1, 0, 0);
    driver->getRegisterData(1, "10", 1, out, 1);
    EXPECT_EQ(out, QByteArray("\x03\x04", 2));
}
