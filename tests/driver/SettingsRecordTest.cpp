// The host's settings record changing under a running driver: another record
// in the middle of a multi-frame request, or none at all between polls.
#include "DriverFixture.h"

namespace {

// The data of each status frame of a bit read, chosen so that every frame
// read as its own index sets its bit to 1 (bits 36, 2, 12, 16, 24), and most
// read under another index set a bit to 0.
QByteArray statusData(int frame)
{
    static const char *const data[5] = {"\x00\x00\x00\x08", "\x00\x04", "\x00\x00", "\x00\x01", "\x00\x01"};
    return QByteArray(data[frame], frame == 0 ? 4 : 2);
}

} // namespace

TEST_F(DriverTest, SwitchingRecordsInsideABitReadKeepsItsProgress)
{
    for (int at = 0; at < 5; ++at) {
        for (bool beforeReply : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "switch at frame " << at << (beforeReply ? " before" : " after") << " its reply");
            start();
            ComInfo second = com;
            second.notifyArg = 88;
            second.frameIndex = 3; // whatever the new record held
            second.frameCount = 0;
            for (int owner = 1; owner <= 3; ++owner) {
                VarInfo once = owner == 1 ? var(0, 36) : var(1, 0x20 + owner);
                once.ownerKind = 2;
                once.ownerId = owner;
                driver->addListOnceReadVar(once, 1);
            }

            int frames = 0;
            while (FrameInfo *frame = driver->comCommunication()) {
                ASSERT_LT(frames, 20);
                const bool bitFrame = frames < 5;
                const QByteArray reply =
                    DeviceReplies::goodReply(*frame, bitFrame ? statusData(frames) : QByteArray(2, '\0'));
                if (frames == at && beforeReply)
                    driver->setComInfo(&second);
                EXPECT_EQ(answer(reply), ResultOk) << "frame " << frames;
                if (frames == at && !beforeReply)
                    driver->setComInfo(&second);
                ++frames;
            }

            EXPECT_EQ(frames, 7); // five status frames, then one read for each of the two owners
            ASSERT_EQ(finishCalls().size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(finishCalls()[i].ownerId, i + 1);
                EXPECT_EQ(finishCalls()[i].status, 1);
            }
            for (const char *bit : {"36", "2", "12", "16", "24"}) {
                QByteArray out;
                driver->getRegisterData(0, bit, 1, out, 1);
                EXPECT_EQ(out, QByteArray(1, '\1')) << "bit " << bit;
            }
            // The new record shows the progress of the last request.
            EXPECT_EQ(second.frameCount, 1);
            EXPECT_EQ(second.frameIndex, 1);
        }
    }
}

TEST_F(DriverTest, ARecordSwitchedInShowsTheProgressAtTheNextPollCall)
{
    driver->addListReadVar(var(1, 0x10));
    ASSERT_NE(driver->comCommunication(), nullptr);
    for (bool viaRequest : {true, false}) {
        SCOPED_TRACE(viaRequest ? "asked for the frame again" : "failed reply");
        ComInfo second = com;
        second.frameIndex = 3; // whatever the new record held
        second.frameCount = 0;
        driver->setComInfo(&second);
        if (viaRequest)
            ASSERT_NE(driver->comCommunication(), nullptr);
        else
            EXPECT_EQ(answer(QByteArray()), ResultRetrying);
        EXPECT_EQ(second.frameIndex, 0);
        EXPECT_EQ(second.frameCount, 1);
        driver->setComInfo(&com);
    }
}

TEST_F(DriverTest, NoRecordBetweenPollsIsHandledAndTheRequestGoesOn)
{
    driver->addListReadVar(var(1, 0x10));
    FrameInfo *frame = driver->comCommunication();
    ASSERT_NE(frame, nullptr);
    const QByteArray reply = DeviceReplies::goodReply(*frame, QByteArray("\x12\x34", 2));

    driver->setComInfo(nullptr);
    EXPECT_EQ(driver->comCommunication(), nullptr);
    EXPECT_EQ(answer(reply), ResultOk);
    EXPECT_EQ(driver->sendQueue().size(), 1); // nothing judged without settings
    QByteArray out;
    EXPECT_EQ(driver->getRegisterData(1, "10", 1, out, 1), 0);
    EXPECT_EQ(driver->setRegisterData("t", 1, "10", 1, QByteArray(2, 0), 1, 0, 0), 0);
    VarInfo once = var(1, 0x10);
    EXPECT_EQ(driver->addListOnceReadVar(once, 0), 0);

    driver->setComInfo(&com);
    EXPECT_EQ(driver->comCommunication(), frame);
    EXPECT_EQ(answer(reply), ResultOk);
    EXPECT_EQ(driver->getRegisterData(1, "10", 1, out, 1), 1);
    EXPECT_EQ(out, QByteArray("\x34\x12", 2));
}

// Which list a request came from is the driver's own: neither a reply handed
// over while there are no settings (it judges nothing) nor a host that writes
// into the result record while the request is repeated changes which entry
// leaves when the request is done.
TEST_F(DriverTest, TheListARequestCameFromIsNotReadBackFromTheResultRecord)
{
    for (bool withoutSettings : {true, false}) {
        SCOPED_TRACE(withoutSettings ? "no settings while the write is out" : "list kind overwritten in a repeat");
        start();
        driver->addListReadVar(var(1, 0x30));
        driver->addListReadVar(var(1, 0x31));
        driver->addListWriteVar(write(1, 0x10, QByteArray("\x01\x00", 2)), 1);
        driver->addListWriteVar(write(1, 0x20, QByteArray("\x02\x00", 2)), 1);
        ASSERT_EQ(exchange(), ResultOk); // the write to 0x10: the record names it
        FrameInfo *frame = driver->comCommunication();
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->var.regAddr, 0x20);
        const QByteArray ack(1, 'O');

        ResultInfo *result = nullptr;
        if (withoutSettings) {
            driver->setComInfo(nullptr);
            result = driver->dataCom(ack, 1);
            EXPECT_EQ(result->resultCode, ResultOk); // the answer without settings
            EXPECT_EQ(result->listKind, ListNone);   // but no request is reported done
            EXPECT_EQ(result->regAddr, 0);
            driver->setComInfo(&com);
        } else {
            result = driver->dataCom(QByteArray(), 0);
            ASSERT_EQ(result->resultCode, ResultRetrying);
            result->listKind = ListCyclic;
        }
        ASSERT_EQ(driver->comCommunication(), frame);
        result = driver->dataCom(QByteArray(), 0);
        ASSERT_EQ(result->resultCode, ResultRetrying);
        EXPECT_EQ(result->listKind, ListWrite); // shown again while the write is repeated
        result = driver->dataCom(ack, 1);
        EXPECT_EQ(result->resultCode, ResultOk);
        EXPECT_EQ(result->listKind, ListWrite);
        EXPECT_EQ(result->regAddr, 0x20);
        EXPECT_TRUE(driver->writeList().isEmpty());
        frame = driver->comCommunication();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->var.regAddr, 0x30); // the cyclic list has not moved
    }
}
