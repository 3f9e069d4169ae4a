#include <vector>

#include "DriverFixture.h"

TEST_F(DriverTest, NothingToDoReturnsNullAndFinishes)
{
    com.finishFlag = 0;
    EXPECT_EQ(driver->comCommunication(), nullptr);
    EXPECT_EQ(com.finishFlag, 1);
    EXPECT_EQ(driver->writeTurns(), 0);
    EXPECT_EQ(driver->onceTurns(), 0);
    EXPECT_EQ(driver->result().listKind, 100);
}

TEST_F(DriverTest, WritesThenOneShotThenFinishBeforeTheSixthWrite)
{
    for (int i = 0; i < 6; ++i)
        driver->addListWriteVar(write(1, 0x100 + i, QByteArray("\x01\x00", 2)), 1);
    VarInfo oneShot = var(1, 0x200);
    driver->addListOnceReadVar(oneShot, 1);

    for (int i = 0; i < 5; ++i) {
        const FrameInfo *frame = driver->comCommunication();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->var.regAddr, 0x100 + i);
        EXPECT_EQ(driver->result().listKind, 1);
        EXPECT_EQ(answer(goodReply(*frame)), ResultOk);
    }
    const FrameInfo *once = driver->comCommunication();
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(once->var.regAddr, 0x200);
    EXPECT_EQ(driver->result().listKind, 2);
    EXPECT_EQ(answer(goodReply(*once)), ResultOk);

    com.finishFlag = 0;
    EXPECT_EQ(driver->comCommunication(), nullptr); // five writes in a row already
    EXPECT_EQ(com.finishFlag, 1);
    EXPECT_EQ(driver->writeTurns(), 0);

    const FrameInfo *sixth = driver->comCommunication();
    ASSERT_NE(sixth, nullptr);
    EXPECT_EQ(sixth->var.regAddr, 0x105);
}

TEST_F(DriverTest, CyclicReadsResetTheTurnCounters)
{
    driver->addListReadVar(var(1, 0x10));
    driver->addListReadVar(var(1, 0x11));
    driver->addListWriteVar(write(1, 0x20, QByteArray("\x01\x00", 2)), 1);
    EXPECT_EQ(exchange(), ResultOk); // the write
    EXPECT_EQ(driver->writeTurns(), 1);
    const FrameInfo *frame = driver->comCommunication();
    EXPECT_EQ(frame->var.regAddr, 0x10);
    EXPECT_EQ(driver->result().listKind, 0);
    EXPECT_EQ(driver->writeTurns(), 0);
    EXPECT_EQ(driver->onceTurns(), 0);
}

TEST_F(DriverTest, SameFrameAgainUntilAnswered)
{
    driver->addListReadVar(var(1, 0x10));
    const FrameInfo *first = driver->comCommunication();
    const FrameInfo *again = driver->comCommunication();
    EXPECT_EQ(first, again);
    EXPECT_EQ(driver->sendQueue().size(), 1);
    EXPECT_EQ(driver->writeTurns(), 0);
}

TEST_F(DriverTest, BitReadQueuesFiveFramesServedInOrder)
{
    driver->addListReadVar(var(0, 25, 3));
    const quint8 addresses[] = {0x95, 0x98, 0x9A, 0x9C, 0x9E};
    const FrameInfo *frame = driver->comCommunication();
    EXPECT_EQ(com.frameCount, 5);
    EXPECT_EQ(com.frameIndex, 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(quint8(frame->frame.at(8)), addresses[i]);
        EXPECT_EQ(answer(goodReply(*frame)), ResultOk);
        frame = driver->comCommunication();
    }
}

// A write no frame can be built for still tells the host and the cache, then
// leaves the list so the writes behind it go out.
TEST_F(DriverTest, UnbuildableWritesAreRefusedAndLeaveTheList)
{
    const VarInfo refused[] = {
        write(6, 0x10, QByteArray(4, '\x01')),                                      // unknown type
        write(1, 0x10, QByteArray(1, '\x01')),                                      // value too short
        write(2, 0x10, QByteArray(3, '\x01')), write(0, 36, QByteArray(1, '\x01')), // bit without a write mask
    };
    for (const VarInfo &bad : refused) {
        SCOPED_TRACE(bad.dataType);
        start();
        VarInfo owned = bad;
        owned.ownerKind = 4;
        driver->addListWriteVar(owned, 1);
        driver->addListWriteVar(write(1, 0x30, QByteArray("\x05\x00", 2)), 1);

        EXPECT_EQ(driver->comCommunication(), nullptr);
        ASSERT_EQ(changeCalls().size(), 1u);
        EXPECT_EQ(changeCalls()[0].ownerKind, 4);
        EXPECT_EQ(changeCalls()[0].listSize, 0);
        EXPECT_EQ(changeCalls()[0].flag, 1);
        ASSERT_EQ(driver->writeList().size(), 1);

        const FrameInfo *next = driver->comCommunication();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->var.regAddr, 0x30);
    }
}

TEST_F(DriverTest, VariantAWriteNotifiesAndUpdatesTheCacheUnlessFailing)
{
    driver->addListWriteVar(write(1, 0x40, QByteArray("\x34\x12", 2)), 1);
    ASSERT_NE(driver->comCommunication(), nullptr);
    EXPECT_EQ(changeCalls().size(), 1u);
    QByteArray out;
    driver->getRegisterData(1, "40", 1, out, 1);
    EXPECT_EQ(out, QByteArray("\x34\x12", 2));

    // The link fails: the write given up, the next one is built but the
    // cache keeps its value until a reply comes.
    com.retryLimit = 0;
    EXPECT_EQ(answer(QByteArray()), ResultNoReply);
    ASSERT_TRUE(driver->lastFailed());
    driver->addListWriteVar(write(1, 0x40, QByteArray("\x78\x56", 2)), 1);
    ASSERT_NE(driver->comCommunication(), nullptr);
    driver->getRegisterData(1, "40", 1, out, 1);
    EXPECT_EQ(out, QByteArray("\x34\x12", 2));
}

TEST_F(DriverTest, VariantBWriteUpdatesTheCacheWithoutCallback)
{
    com.variant = 1;
    driver->addListWriteVar(write(1, 0x40, QByteArray("\x34\x12", 2)), 1);
    const FrameInfo *frame = driver->comCommunication();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frameLen, 24);
    EXPECT_EQ(frame->replyLen, 8);
    EXPECT_TRUE(changeCalls().empty());
    QByteArray out;
    driver->getRegisterData(1, "40", 1, out, 1);
    EXPECT_EQ(out, QByteArray("\x34\x12", 2));
}

// The turn policy on its own: five writes in a row at most, then a one-shot
// read, five of those at most, then a cyclic read gives both their turns back.
TEST(Scheduler, TurnsInARowAreBoundedAndResetByACyclicRead)
{
    Scheduler scheduler;
    std::vector<int> served;
    for (int i = 0; i < 13; ++i)
        served.push_back(scheduler.next(true, true, true));
    const std::vector<int> expected = {ListWrite, ListWrite, ListWrite, ListWrite,  ListWrite, ListOnce, ListOnce,
                                       ListOnce,  ListOnce,  ListOnce,  ListCyclic, ListWrite, ListWrite};
    EXPECT_EQ(served, expected);
    EXPECT_EQ(scheduler.writeTurns(), 2);
    EXPECT_EQ(scheduler.onceTurns(), 0);
    // Nothing to do also gives the turns back.
    EXPECT_EQ(scheduler.next(false, false, false), ListNone);
    EXPECT_EQ(scheduler.writeTurns(), 0);
    EXPECT_EQ(scheduler.next(false, true, false), ListOnce);
}
