#include "DriverFixture.h"

#include <atomic>
#include <thread>

TEST(DriverLifecycle, StartsEmptyAndDoesNothingWithoutSettings)
{
    Corvalin driver;
    EXPECT_EQ(driver.result().listKind, 100);
    EXPECT_EQ(driver.result().resultCode, 0);
    EXPECT_EQ(driver.comCommunication(), nullptr);
    EXPECT_EQ(driver.dataCom(QByteArray("O"), 1)->resultCode, ResultOk);

    VarInfo v = VarInfo();
    v.dataType = 1;
    v.addrText = "10";
    v.count = 1;
    EXPECT_EQ(driver.addListOnceReadVar(v, 0), 0);
    EXPECT_EQ(driver.addListReadVar(v), 1); // needs no settings
    QByteArray out;
    EXPECT_EQ(driver.getRegisterData(1, "10", 1, out, 1), 0);
    EXPECT_EQ(driver.setRegisterData("t", 1, "10", 1, QByteArray(2, 0), 1, 0, 0), 0);
    QList<VarDefInfo *> defs;
    VarDefInfo def = VarDefInfo();
    def.dataType = 1;
    def.addrText = "10";
    defs << &def;
    EXPECT_EQ(driver.reCreatReadVarList(defs), 0);
}

TEST_F(DriverTest, SetComInfoZeroesTheSparesOfTheNewRecordOnly)
{
    ComInfo other = com;
    com.spare1 = com.spare2 = 5;
    other.spare1 = other.spare2 = 6;
    EXPECT_EQ(driver->setComInfo(&other), &other);
    EXPECT_EQ(other.spare1, 0);
    EXPECT_EQ(other.spare2, 0);
    EXPECT_EQ(com.spare1, 5);
    EXPECT_EQ(driver->comInfo(), &other);
}

TEST_F(DriverTest, NullCallbacksAreSkipped)
{
    driver->registerCallbacks(nullptr, nullptr);
    com.retryLimit = 0;
    VarInfo once = var(1, 0x10);
    driver->addListOnceReadVar(once, 1);
    driver->comCommunication();
    EXPECT_EQ(answer(QByteArray()), ResultNoReply);
    EXPECT_TRUE(finishCalls().empty());
    EXPECT_TRUE(changeCalls().empty());
}

namespace {
void someFinish(int, int, int, int) {}
void someChange(QList<VarInfo> *, int, int) {}
} // namespace

// A host may register its callbacks, or none, on one thread while the poll
// thread's DataCom calls them: each call uses the pointer it found, never a
// null one registered in between.
TEST_F(DriverTest, CallbacksTakenAwayOnAnotherThreadWhileTheyAreCalled)
{
    com.retryLimit = 0;
    std::atomic<bool> stop(false);
    std::atomic<long> rounds(0);
    std::thread registrar([&] {
        for (long round = 1; !stop; ++round) {
            driver->registerCallbacks(&someFinish, &someChange);
            driver->registerCallbacks(nullptr, nullptr);
            rounds.store(round, std::memory_order_relaxed);
        }
    });
    while (rounds == 0)
        std::this_thread::yield();
    driver->addListReadVar(var(1, 0x10));
    VarInfo once = var(1, 0x11);
    int givenUp = 0;
    // At least 100,000 requests given up, and 1,000 rounds of the registrar
    // while they are.
    const long roundsBefore = rounds;
    while (givenUp < 100000 || rounds - roundsBefore < 1000) {
        if (driver->onceList().isEmpty())
            driver->addListOnceReadVar(once, 1);
        if (driver->comCommunication() && answer(QByteArray()) == ResultNoReply)
            ++givenUp; // ChangeNotify, and FinishNotify for a one-shot read
    }
    stop = true;
    registrar.join();
}

TEST_F(DriverTest, RebuildRestartsThePassUnlessTheHostListIsEmpty)
{
    driver->addListReadVar(var(1, 0x10));
    EXPECT_EQ(exchange(), ResultOk);
    ASSERT_EQ(driver->passCount(), 1);
    com.finishFlag = 1;

    QList<VarDefInfo *> none;
    EXPECT_EQ(driver->reCreatReadVarList(none), 0);
    EXPECT_TRUE(driver->readList().isEmpty());
    EXPECT_EQ(driver->passCount(), 1);
    EXPECT_EQ(com.finishFlag, 1);

    VarDefInfo def = VarDefInfo();
    def.dataType = 1;
    def.addrText = "20";
    def.count = 1;
    QList<VarDefInfo *> defs;
    defs << &def;
    EXPECT_EQ(driver->reCreatReadVarList(defs), 1);
    EXPECT_EQ(driver->passCount(), 0);
    EXPECT_EQ(com.finishFlag, 0);
    EXPECT_EQ(driver->readList().at(0).regAddr, 0x20);
}
