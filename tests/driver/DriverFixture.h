// A driver object of its own for every test, with link settings, recorded
// callbacks and helpers that make device replies.
#ifndef CORVALIN_TESTS_DRIVERFIXTURE_H
#define CORVALIN_TESTS_DRIVERFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "corvalin/CorvalinApi.h"
#include "driver/CorvalinDriver.h"
#include "tests/support/DeviceReplies.h"
#include "tests/support/Records.h"

struct FinishCall
{
    int notifyArg, ownerKind, ownerId, status;
};
struct ChangeCall
{
    int listSize, ownerKind, flag;
};

class DriverTest : public ::testing::Test
{
protected:
    void SetUp() override { start(); }

    // A new driver object with fresh settings and callback records: every test
    // starts with it, and each case of a table-driven test starts again.
    void start()
    {
        com = ComInfo();
        com.blockLen = 4;
        com.stationNo = 1;
        com.retryLimit = 2;
        com.notifyArg = 77;
        driver.reset(new Corvalin);
        driver->setComInfo(&com);
        finishCalls().clear();
        changeCalls().clear();
        driver->registerCallbacks(&recordFinish, &recordChange);
    }

    static std::vector<FinishCall> &finishCalls()
    {
        static std::vector<FinishCall> calls;
        return calls;
    }
    static std::vector<ChangeCall> &changeCalls()
    {
        static std::vector<ChangeCall> calls;
        return calls;
    }
    static void recordFinish(int arg, int kind, int id, int status)
    {
        finishCalls().push_back({arg, kind, id, status});
    }
    static void recordChange(QList<VarInfo> *list, int kind, int flag)
    {
        changeCalls().push_back({list ? list->size() : -1, kind, flag});
    }

    // Variables as a host gives them, with their address texts.
    static VarInfo var(int dataType, int regAddr, int stationNo = 1, int count = 1)
    {
        return Records::withAddressText(Records::variable(dataType, regAddr, stationNo, count));
    }

    static VarInfo write(int dataType, int regAddr, const QByteArray &value, int stationNo = 1)
    {
        return Records::withAddressText(Records::write(dataType, regAddr, value, stationNo));
    }

    static QByteArray readReply(int length, const QByteArray &data) { return DeviceReplies::readReply(length, data); }
    static QByteArray goodReply(const FrameInfo &frame) { return DeviceReplies::goodReply(frame); }

    // One exchange answered as a good device would; returns the result code.
    int exchange()
    {
        FrameInfo *frame = driver->comCommunication();
        if (!frame)
            return -1;
        const QByteArray reply = goodReply(*frame);
        return driver->dataCom(reply, reply.size())->resultCode;
    }

    int answer(const QByteArray &reply) { return driver->dataCom(reply, reply.size())->resultCode; }

    ComInfo com;
    std::unique_ptr<Corvalin> driver;
};

#endif
