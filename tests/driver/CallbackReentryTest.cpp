// The host's callbacks run inside ComCommunication and DataCom with the list
// lock held. A call from one of them into an entry point that takes that lock
// is refused, answered as for nothing to do, instead of waiting for ever on
// the lock; the entry points that need no list lock work as from anywhere.
#include "DriverFixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Ends the test program when the driver waits on itself, so that the test
// fails instead of hanging.
class Watchdog
{
public:
    Watchdog()
        : m_done(false)
        , m_thread([this] {
            for (int i = 0; i < 200 && !m_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!m_done) {
                std::fprintf(stderr, "a call from a callback waits for ever on the driver\n");
                std::abort();
            }
        })
    {}
    ~Watchdog()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done;
    std::thread m_thread;
};

struct Reentry
{
    const char *call;
    int (*make)(Corvalin &driver, ComInfo &com); // what the call answers, as an int
    int answer;
};

Corvalin *theDriver;
ComInfo *theCom;
const Reentry *theCall;
std::vector<int> answers;

void callFromFinish(int, int, int, int)
{
    answers.push_back(theCall->make(*theDriver, *theCom));
}
void callFromChange(QList<VarInfo> *, int, int)
{
    answers.push_back(theCall->make(*theDriver, *theCom));
}

VarInfo readOf(int regAddr)
{
    return Records::withAddressText(Records::variable(1, regAddr));
}

} // namespace

TEST_F(DriverTest, CallsFromInsideACallbackThatNeedTheListLockAreRefused)
{
    const Reentry calls[] = {
        {"AddListReadVar", [](Corvalin &d, ComInfo &) { return d.addListReadVar(readOf(0x40)); }, 0},
        {"AddListWriteVar",
         [](Corvalin &d, ComInfo &) { return d.addListWriteVar(Records::write(1, 0x41, QByteArray(2, '\1')), 1); }, 0},
        {"AddListOnceReadVar, mode 1",
         [](Corvalin &d, ComInfo &) {
             VarInfo v = readOf(0x42);
             return d.addListOnceReadVar(v, 1);
         },
         0},
        {"AddListOnceReadVar, split",
         [](Corvalin &d, ComInfo &) {
             VarInfo v = readOf(0x42);
             return d.addListOnceReadVar(v, 0);
         },
         0},
        {"ReCreatReadVarList",
         [](Corvalin &d, ComInfo &) {
             VarDefInfo def = VarDefInfo();
             def.dataType = 1;
             def.stationNo = 1;
             def.addrText = "43";
             def.count = 1;
             return d.reCreatReadVarList(QList<VarDefInfo *>() << &def);
         },
         0},
        {"SetRegisterData, queueing a write",
         [](Corvalin &d, ComInfo &c) {
             c.writeMode = 2;
             return d.setRegisterData("t", 1, "44", 1, QByteArray(2, '\1'), 1, 0, 0);
         },
         0},
        {"ComCommunication", [](Corvalin &d, ComInfo &) { return d.comCommunication() ? 1 : 0; }, 0},
        {"DataCom", [](Corvalin &d, ComInfo &) { return d.dataCom(QByteArray(), 0) == &d.result() ? 0 : 1; }, 0},
        // These take no list lock and work from a callback as from anywhere.
        {"GetRegisterData",
         [](Corvalin &d, ComInfo &) {
             QByteArray out;
             return d.getRegisterData(1, "20", 1, out, 1);
         },
         1},
        {"SetRegisterData, into the cache",
         [](Corvalin &d, ComInfo &) { return d.setRegisterData("t", 1, "45", 1, QByteArray(2, '\1'), 1, 0, 0); }, 1},
    };
    for (const Reentry &c : calls) {
        for (bool fromWrite : {false, true}) {
            SCOPED_TRACE(std::string(c.call)
                         + (fromWrite ? " from the ChangeNotify of a write's frame"
                                      : " from the FinishNotify of a one-shot read"));
            start();
            theDriver = driver.get();
            theCom = &com;
            theCall = &c;
            answers.clear();
            if (fromWrite) {
                driver->registerCallbacks(nullptr, &callFromChange);
                driver->addListWriteVar(write(1, 0x30, QByteArray("\x34\x12", 2)), 1);
            } else {
                driver->registerCallbacks(&callFromFinish, nullptr);
                VarInfo once = var(1, 0x20);
                driver->addListOnceReadVar(once, 1);
            }
            Watchdog watchdog;
            EXPECT_EQ(exchange(), ResultOk); // the exchange around the call goes on as ever
            EXPECT_EQ(answers, std::vector<int>{c.answer});
            EXPECT_EQ(driver->comCommunication(), nullptr); // nothing refused was queued
            EXPECT_EQ(driver->readList().size(), 0);
        }
    }
}
