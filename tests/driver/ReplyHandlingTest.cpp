#include "DriverFixture.h"

TEST_F(DriverTest, ReplyWithNothingOutstandingIsIgnored)
{
    driver->addListReadVar(var(1, 0x10));
    com.finishFlag = 0;
    const ResultInfo *result = driver->dataCom(readReply(13, "\x00\x01"), 13);
    EXPECT_EQ(result->resultCode, ResultOk);
    EXPECT_EQ(result->listKind, 100);
    EXPECT_EQ(driver->readList().size(), 1);
    EXPECT_EQ(com.finishFlag, 0);
    EXPECT_EQ(driver->registerCache().size(), 0);
}

// A reply handed over after the request's last one (a host that calls
// DataCom twice, or late bytes of an exchange that was given up) answers
// nothing: the record says so instead of repeating the request before with
// a success code, and no list, counter or cache value moves.
TEST_F(DriverTest, ReplyAfterTheRequestEndedAnswersNothing)
{
    struct Case
    {
        const char *what;
        bool write;
        bool answered; // the request's own reply was good; else it was given up
    };
    const Case cases[] = {
        {"a write given up, then its acknowledgement", true, false},
        {"a write acknowledged twice", true, true},
        {"a read given up, then its reply", false, false},
        {"a read answered twice", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        com.retryLimit = 0;
        driver->addListReadVar(var(1, 0x10));
        if (c.write)
            driver->addListWriteVar(Records::withOwner(write(1, 0x20, QByteArray("\x01\x00", 2)), 4, 7), 1);
        FrameInfo *frame = driver->comCommunication();
        ASSERT_NE(frame, nullptr);
        const QByteArray reply = goodReply(*frame);
        const ResultInfo *result = driver->dataCom(c.answered ? reply : QByteArray(), c.answered ? reply.size() : 0);
        ASSERT_EQ(result->resultCode == ResultOk, c.answered);
        const int cached = driver->registerCache().size();
        const int passes = driver->passCount();
        const int finish = com.finishFlag;

        result = driver->dataCom(c.write ? reply : readReply(13, "\x55\x66"), reply.size());
        EXPECT_EQ(result->resultCode, ResultOk);
        EXPECT_EQ(result->listKind, ListNone);
        VarInfo none = VarInfo();
        none.resultCode = ResultOk;
        EXPECT_TRUE(Records::sameRecord(*result, none));
        EXPECT_EQ(driver->registerCache().size(), cached);
        EXPECT_EQ(driver->readList().size(), 1);
        EXPECT_EQ(driver->passCount(), passes);
        EXPECT_EQ(com.finishFlag, finish);
        EXPECT_EQ(com.retryCount, 0);
    }
}

struct FailureCase
{
    const char *what;
    int linkId; // the variable's; the link's is 0
    int ownerKind;
    QByteArray reply;
    int length;
    int code;
};

// Each failure code once, with the owner kind folded in (0 outside 0..11).
TEST_F(DriverTest, FailureCodesByCheckAndOwnerKind)
{
    QByteArray badSum = readReply(13, "\x12\x34");
    badSum[12] = char(badSum.at(12) + 1);
    const QByteArray good = readReply(13, "\x12\x34");
    const FailureCase cases[] = {
        {"bad checksum, own", 0, 3, badSum, 13, 14},
        {"no reply, own", 0, 3, QByteArray(), 0, 44},
        {"short reply, own", 0, 3, good.left(12), 12, 74},
        {"bad checksum, foreign", 9, 3, badSum, 13, 114},
        {"no reply, foreign", 9, 3, QByteArray(), 0, 144},
        {"short reply, foreign", 9, 3, good.left(12), 12, 174},
        {"owner kind 12 counts as 0", 0, 12, badSum, 13, 11},
        {"owner kind -1 counts as 0", 9, -1, QByteArray(), 0, 141},
        {"length beyond the bytes", 0, 0, good.left(12), 13, 11},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        com.retryLimit = 0;
        VarInfo v = var(1, 0x200);
        v.linkId = c.linkId;
        v.ownerKind = c.ownerKind;
        driver->addListReadVar(v);
        ASSERT_NE(driver->comCommunication(), nullptr);
        EXPECT_EQ(driver->dataCom(c.reply, c.length)->resultCode, c.code);
    }
}

TEST_F(DriverTest, FailedExchangeIsRepeatedThenGivenUpAndPurges)
{
    com.retryLimit = 2;
    VarInfo once = var(1, 0x300);
    once.ownerKind = 5;
    once.ownerId = 9;
    driver->addListOnceReadVar(once, 1);
    driver->addListWriteVar(write(1, 0x301, QByteArray("\x01\x00", 2)), 1);
    driver->addListReadVar(var(1, 0x10));
    driver->addListReadVar(var(1, 0x11));

    // Serve the write first, then the one-shot read fails three times.
    EXPECT_EQ(exchange(), ResultOk);
    const FrameInfo *frame = driver->comCommunication();
    ASSERT_EQ(frame->var.regAddr, 0x300);
    changeCalls().clear();
    EXPECT_EQ(answer(QByteArray()), ResultRetrying);
    EXPECT_EQ(driver->comCommunication(), frame);
    EXPECT_EQ(answer(QByteArray()), ResultRetrying);
    EXPECT_EQ(driver->comCommunication(), frame);
    EXPECT_EQ(com.retryCount, 2);
    EXPECT_EQ(answer(QByteArray()), ResultNoReply + 5);

    EXPECT_EQ(com.retryCount, 0);
    EXPECT_TRUE(driver->sendQueue().isEmpty());
    EXPECT_TRUE(driver->onceList().isEmpty());
    ASSERT_EQ(finishCalls().size(), 1u);
    EXPECT_EQ(finishCalls()[0].notifyArg, 77);
    EXPECT_EQ(finishCalls()[0].ownerKind, 5);
    EXPECT_EQ(finishCalls()[0].ownerId, 9);
    EXPECT_EQ(finishCalls()[0].status, 2);
    ASSERT_EQ(changeCalls().size(), 1u);
    EXPECT_EQ(changeCalls()[0].ownerKind, 5);
    EXPECT_EQ(driver->result().regAddr, 0x300);
    EXPECT_EQ(driver->result().listKind, 2);
    EXPECT_EQ(com.finishFlag, 0);
}

TEST_F(DriverTest, GivingUpInMultiStationDropsOnlyThatStationsWork)
{
    com.multiStation = 1;
    com.retryLimit = 0;
    for (int station : {2, 3, 2, 4})
        driver->addListWriteVar(write(1, 0x50 + station, QByteArray("\x01\x00", 2), station), 1);
    for (int station : {2, 3, 2}) {
        VarInfo once = var(1, 0x60, station);
        driver->addListOnceReadVar(once, 1);
    }
    ASSERT_NE(driver->comCommunication(), nullptr); // the write to station 2
    EXPECT_EQ(answer(QByteArray(1, 'X')), ResultInvalidReply);

    ASSERT_EQ(driver->writeList().size(), 2);
    EXPECT_EQ(driver->writeList().at(0).stationNo, 3);
    EXPECT_EQ(driver->writeList().at(1).stationNo, 4);
    ASSERT_EQ(driver->onceList().size(), 1);
    EXPECT_EQ(driver->onceList().at(0).stationNo, 3);
}

TEST_F(DriverTest, GivingUpACyclicReadInSingleStationClearsWritesAndOneShots)
{
    com.retryLimit = 0;
    driver->addListReadVar(var(1, 0x10));
    driver->addListReadVar(var(1, 0x11));
    ASSERT_NE(driver->comCommunication(), nullptr);
    driver->addListWriteVar(write(1, 0x20, QByteArray("\x01\x00", 2)), 1);
    VarInfo once = var(1, 0x30);
    driver->addListOnceReadVar(once, 1);
    EXPECT_EQ(answer(QByteArray()), ResultNoReply);
    EXPECT_TRUE(driver->writeList().isEmpty());
    EXPECT_TRUE(driver->onceList().isEmpty());
    ASSERT_EQ(driver->readList().size(), 2);
    EXPECT_EQ(driver->readList().at(1).regAddr, 0x10); // moved to the end all the same
}

// Sporadic failures of earlier requests must not add up: every request gets
// its full number of repeats.
TEST_F(DriverTest, RetriesStartAfreshForEveryRequest)
{
    com.retryLimit = 1;
    for (int i = 0; i < 4; ++i)
        driver->addListReadVar(var(1, 0x10 + i));
    driver->addListWriteVar(write(1, 0x20, QByteArray("\x01\x00", 2)), 1);
    for (int i = 0; i < 4; ++i) {
        driver->comCommunication();
        EXPECT_EQ(answer(QByteArray()), ResultRetrying);
        EXPECT_EQ(exchange(), ResultOk);
    }
    EXPECT_EQ(com.retryCount, 0);
}

TEST_F(DriverTest, BitReadCompletesOnTheFifthReply)
{
    driver->addListReadVar(var(0, 25, 1));
    driver->addListReadVar(var(1, 0x10));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(exchange(), ResultOk);
        EXPECT_EQ(driver->readList().at(0).dataType, 0);
        EXPECT_EQ(driver->result().listKind, 0);
        EXPECT_EQ(com.frameIndex, i + 1);
    }
    EXPECT_EQ(exchange(), ResultOk);
    EXPECT_EQ(driver->readList().at(0).dataType, 1);
    EXPECT_EQ(driver->readList().at(1).dataType, 0);
    EXPECT_EQ(driver->result().dataType, 0);
}

TEST_F(DriverTest, OneShotGroupFinishesOnceAfterItsLastEntry)
{
    VarInfo once = var(1, 0x20, 1, 3);
    once.ownerKind = 2;
    once.ownerId = 40;
    EXPECT_EQ(driver->addListOnceReadVar(once, 0), 3);
    VarInfo other = var(1, 0x30);
    other.ownerKind = 2;
    other.ownerId = 41;
    driver->addListOnceReadVar(other, 1);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(exchange(), ResultOk);
    ASSERT_EQ(finishCalls().size(), 1u);
    EXPECT_EQ(finishCalls()[0].ownerId, 40);
    EXPECT_EQ(finishCalls()[0].status, 1);
    EXPECT_EQ(exchange(), ResultOk);
    ASSERT_EQ(finishCalls().size(), 2u);
    EXPECT_EQ(finishCalls()[1].ownerId, 41);
}

TEST_F(DriverTest, ForeignLinkDecodesOnlyWhenAsked)
{
    com.linkId = 1;
    VarInfo keep = var(1, 0x200, 3);
    keep.linkId = 2;
    driver->addListReadVar(keep);
    driver->comCommunication();
    EXPECT_EQ(answer(readReply(13, "\x12\x34")), ResultForeignOk);
    EXPECT_EQ(driver->registerCache().size(), 0);

    start();
    com.linkId = 1;
    keep.aux1 = -1;
    driver->addListReadVar(keep);
    driver->comCommunication();
    EXPECT_EQ(answer(readReply(13, "\x12\x34")), ResultOk); // frame index 0
    QByteArray out;
    com.multiStation = 1;
    driver->getRegisterData(1, "200", 3, out, 1);
    EXPECT_EQ(out, QByteArray("4\x12", 2));
}

TEST_F(DriverTest, VariantBWritesAreAcknowledged)
{
    com.variant = 1;
    com.multiStation = 1;
    driver->addListWriteVar(write(1, 0x10, QByteArray("\x01\x00", 2), 0), 1); // no reply expected
    driver->addListWriteVar(write(1, 0x10, QByteArray("\x01\x00", 2), 5), 1);
    const FrameInfo *silent = driver->comCommunication();
    ASSERT_EQ(silent->replyLen, 0);
    EXPECT_EQ(answer(QByteArray()), ResultOk);
    const FrameInfo *acked = driver->comCommunication();
    ASSERT_EQ(acked->replyLen, 8);
    QByteArray ack = goodReply(*acked);
    EXPECT_EQ(answer(ack), ResultOk);
    EXPECT_TRUE(driver->writeList().isEmpty());
}

TEST_F(DriverTest, ResultRecordIsStableAndNeverCarriesValueBytes)
{
    driver->addListWriteVar(write(1, 0x10, QByteArray("\x01\x02", 2)), 1);
    driver->comCommunication();
    const ResultInfo *result = driver->dataCom(QByteArray(1, 'O'), 1);
    EXPECT_EQ(result, &driver->result());
    EXPECT_EQ(result->regAddr, 0x10);
    EXPECT_EQ(result->isWrite, 1);
    EXPECT_TRUE(result->value.isEmpty());
    EXPECT_EQ(result->listKind, 1);
    EXPECT_EQ(driver->dataCom(QByteArray(), 0), result);
}

TEST_F(DriverTest, FinishFlagAfterOneMoreRequestThanTheCyclicList)
{
    driver->addListReadVar(var(1, 0x10));
    driver->addListReadVar(var(1, 0x11));
    com.finishFlag = 0;
    EXPECT_EQ(exchange(), ResultOk);
    EXPECT_EQ(exchange(), ResultOk);
    EXPECT_EQ(com.finishFlag, 0);
    EXPECT_EQ(exchange(), ResultOk);
    EXPECT_EQ(com.finishFlag, 1);
    EXPECT_EQ(driver->passCount(), 0);

    driver->comCommunication();
    EXPECT_EQ(answer(QByteArray()), ResultRetrying);
    EXPECT_EQ(com.finishFlag, 0);
}

// A requester waits for its FinishNotify: a splitting read that makes a block
// must send it and report, also for a negative length shorter than a block.
TEST_F(DriverTest, NegativeLengthOneShotReadIsSentAndFinishes)
{
    const struct
    {
        int dataType;
        const char *text;
        int count;
        int frames;
    } cases[] = {
        {0, "12", -3, 5}, // blockLen 4: one bit block of -3, the five status frames
        {2, "40", -1, 1},
        {4, "40", -1, 1},
        {5, "40", -1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dataType);
        start();
        VarInfo once = var(c.dataType, 0x40, 1, c.count);
        once.addrText = c.text;
        once.ownerKind = 2;
        once.ownerId = 50;
        ASSERT_EQ(driver->addListOnceReadVar(once, 0), 1);
        EXPECT_EQ(once.count, c.count);
        for (int i = 0; i < c.frames; ++i)
            EXPECT_EQ(exchange(), ResultOk);
        EXPECT_TRUE(driver->onceList().isEmpty());
        ASSERT_EQ(finishCalls().size(), 1u);
        EXPECT_EQ(finishCalls()[0].ownerId, 50);
        EXPECT_EQ(finishCalls()[0].status, 1);
    }
}

// The repeat count lives in the host's record, which may hold anything: at
// the largest int the request is given up, with no overflow.
TEST_F(DriverTest, RepeatCountAtTheLargestIntGivesUp)
{
    const struct
    {
        int retryCount;
        int retryLimit;
        int code;
        int after;
    } cases[] = {
        {0x7FFFFFFF, 2, ResultNoReply, 0},
        {0x7FFFFFFF, 0x7FFFFFFF, ResultNoReply, 0},
        {0x7FFFFFFE, 0x7FFFFFFF, ResultRetrying, 0x7FFFFFFF},
        {1, 2, ResultRetrying, 2},
        {2, 2, ResultNoReply, 0},
        {-5, 2, ResultRetrying, -4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.retryCount);
        start();
        driver->addListReadVar(var(1, 0x10));
        ASSERT_NE(driver->comCommunication(), nullptr);
        com.retryCount = c.retryCount;
        com.retryLimit = c.retryLimit;
        EXPECT_EQ(answer(QByteArray()), c.code);
        EXPECT_EQ(com.retryCount, c.after);
        EXPECT_EQ(driver->sendQueue().isEmpty(), c.code != ResultRetrying);
    }
}

// The host rebuilds or empties the cyclic list while a read of it is out. The
// reply still answers that read: the result names the variable read (and a
// give-up purges its station's work), and the new list starts at its first
// entry.
TEST_F(DriverTest, CyclicListReplacedWhileAReadIsOutStillReportsThatRead)
{
    struct Case
    {
        const char *what;
        bool answered; // a good reply; else no reply and the read is given up
        bool emptied;  // the host's list is empty; else two reads of station 2
        int nextAddr;  // the next cyclic read, -1 for none
    };
    const Case cases[] = {
        {"rebuilt, answered", true, false, 0x20},
        {"rebuilt, given up", false, false, 0x20},
        {"emptied, answered", true, true, -1},
        {"emptied, given up", false, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        com.multiStation = 1;
        com.retryLimit = 0;
        driver->addListReadVar(var(1, 0x10, 1));
        driver->addListReadVar(var(1, 0x11, 1));
        ASSERT_EQ(exchange(), ResultOk); // 0x10, so that the result record names it
        FrameInfo *frame = driver->comCommunication();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->var.regAddr, 0x11);
        for (int station : {1, 2})
            driver->addListWriteVar(write(1, 0x50, QByteArray("\x01\x00", 2), station), 1);

        VarDefInfo defs[2] = {VarDefInfo(), VarDefInfo()};
        QList<VarDefInfo *> list;
        for (int i = 0; i < 2; ++i) {
            defs[i].dataType = 1;
            defs[i].stationNo = 2;
            defs[i].addrText = QString::number(0x20 + i, 16);
            defs[i].count = 1;
            if (!c.emptied)
                list << &defs[i];
        }
        driver->reCreatReadVarList(list);

        const QByteArray reply = c.answered ? goodReply(*frame) : QByteArray();
        const ResultInfo *result = driver->dataCom(reply, reply.size());
        EXPECT_EQ(result->resultCode, c.answered ? ResultOk : ResultNoReply);
        EXPECT_EQ(result->listKind, ListCyclic);
        EXPECT_EQ(result->regAddr, 0x11);
        EXPECT_EQ(result->stationNo, 1);
        if (!c.answered) {
            ASSERT_EQ(driver->writeList().size(), 1); // station 1's write went with the read
            EXPECT_EQ(driver->writeList().at(0).stationNo, 2);
        }
        if (c.nextAddr < 0) {
            EXPECT_TRUE(driver->readList().isEmpty());
            continue;
        }
        while (!driver->writeList().isEmpty())
            ASSERT_EQ(exchange(), ResultOk);
        frame = driver->comCommunication();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->var.regAddr, c.nextAddr);
        EXPECT_EQ(frame->var.stationNo, 2);
    }
}
