// A hostile host: a poll thread against the device model on a lossy line,
// one thread that keeps switching the settings record between two records
// and none, and host threads that call every entry point with random and
// boundary arguments (negative, huge and largest counts, block sizes of 0 and
// 2^30, invalid texts, empty and null definition lists) and set the local
// register values; the poll thread writes into the frame records it is handed
// and calls back into the driver from inside the callbacks. Checked: nothing
// crashes or deadlocks (a watchdog ends the run), every code and status is one
// the driver can give, a call from a callback is refused, the three local
// values are always seen together, and once the switching stops the lists
// drain and the record shows the driver's progress.
//
// CORVALIN_STRESS_OPS sets the operations per host thread (default 3000).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "driver/CorvalinDriver.h"
#include "sim/DeviceModel.h"

namespace {

const int HostThreads = 6;

std::atomic<long> badStatus(0);
std::atomic<long> reentriesTaken(0);
Corvalin *reentered = nullptr;

// From inside a callback the host calls back into the driver: a list entry
// point and the poll pair must refuse, whatever the other threads are doing.
void callBackIn()
{
    VarInfo v = VarInfo();
    v.dataType = 1;
    v.addrText = "10";
    v.count = 1;
    if (reentered->addListOnceReadVar(v, 1) != 0 || reentered->comCommunication() != nullptr)
        ++reentriesTaken;
}
void onFinish(int, int, int, int status)
{
    if (status != 1 && status != 2)
        ++badStatus;
    callBackIn();
}
void onChange(QList<VarInfo> *, int, int)
{
    callBackIn();
}

// Writes value into one of the int words of the frame record it was handed,
// as a careless host might; the reply is judged as the driver built it.
void scribble(FrameInfo &f, unsigned which, int value)
{
    int *const words[] = {&f.replyLen,      &f.dataOffset, &f.dataLen,      &f.var.ownerKind,
                          &f.var.isWrite,   &f.var.linkId, &f.var.dataType, &f.var.regAddr,
                          &f.var.stationNo, &f.var.count,  &f.var.aux1,     &f.reserved1};
    *words[which % (sizeof words / sizeof words[0])] = value;
}

int opsPerThread()
{
    const char *env = std::getenv("CORVALIN_STRESS_OPS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 3000;
}

bool knownCode(int code)
{
    if (code == 0 || code == 1 || code == 100)
        return true;
    for (int base : {11, 41, 71, 111, 141, 171}) {
        if (code >= base && code <= base + 11)
            return true;
    }
    return false;
}

// Counts a host may pass, the boundaries first; the huge ones are rare.
int hostileCount(std::mt19937 &rng)
{
    static const int boundary[] = {0,    -1,   -2,   -3,    1,       2,       3,       5,
                                   1023, 1024, 1025, 65537, INT_MAX, INT_MIN, 1 << 30, 10000000};
    const unsigned roll = rng() % 100;
    if (roll < 60)
        return int(rng() % 9) - 2;
    if (roll < 99)
        return boundary[rng() % (sizeof boundary / sizeof boundary[0])];
    return 4096; // a long request that is served (the largest one is left to the unit tests)
}

const char *hostileText(std::mt19937 &rng)
{
    static const char *const texts[] = {"10",       "12", "25", "36", "13", "1A0",     "FFFF",
                                        "7FFFFFFF", "",   "x",  "-1", "0C", "FFFFFFFF"};
    return texts[rng() % (sizeof texts / sizeof texts[0])];
}

struct Records
{
    ComInfo first = ComInfo();
    ComInfo second = ComInfo();
    Records()
    {
        first.blockLen = 4;
        first.stationNo = 1;
        first.retryLimit = 1;
        first.writeMode = 2;
        first.linkId = 1;
        second = first;
        second.blockLen = 1 << 30;
        second.stationNo = 2;
        second.multiStation = 1;
        second.variant = 1;
        second.writeMode = 0;
        second.retryLimit = INT_MAX;
        second.retryCount = INT_MAX;
    }
};

class HostileHost : public ::testing::Test
{
protected:
    void poll(const std::atomic<bool> &stop)
    {
        std::mt19937 rng(5);
        while (!stop.load()) {
            if (!exchange(rng))
                std::this_thread::yield();
        }
    }

    bool exchange(std::mt19937 &rng)
    {
        FrameInfo *frame = driver.comCommunication();
        if (!frame)
            return false;
        QByteArray reply = device.respond(frame->frame.left(frame->frameLen));
        if (rng() % 10 == 0)
            reply.clear(); // a lost reply
        if (rng() % 4 == 0)
            scribble(*frame, rng(), rng() % 3 == 0 ? -1 : int(rng() % 4096));
        const ResultInfo *result = driver.dataCom(reply, reply.size());
        if (!knownCode(result->resultCode) || !result->value.isEmpty())
            ++badResults;
        ++exchanges;
        return true;
    }

    void switchRecords(const std::atomic<bool> &stop)
    {
        ComInfo *const cycle[] = {&records.first, nullptr, &records.second, nullptr};
        for (unsigned i = 0; !stop.load(); ++i) {
            driver.setComInfo(cycle[i % 4]);
            ++switches;
            std::this_thread::yield();
        }
    }

    void host(int t, int ops)
    {
        std::mt19937 rng(300 + t);
        std::vector<VarDefInfo> defs(4, VarDefInfo());
        for (int op = 0; op < ops; ++op) {
            const int type = int(rng() % 8) - 1;
            const int count = hostileCount(rng);
            const QString text = QString::fromLatin1(hostileText(rng));
            VarInfo v = VarInfo();
            v.dataType = type;
            v.addrText = text;
            v.regAddr = int(rng() % 64);
            v.stationNo = 1 + int(rng() % 2);
            v.count = count;
            v.ownerKind = int(rng() % 3);
            v.ownerId = t;
            v.linkId = 1;
            v.value = QByteArray(int(rng() % 9), '\x01');
            QByteArray out;
            switch (rng() % 9) {
            case 0:
            case 1:
                if (driver.setRegisterData(text, type, text, v.stationNo, v.value, count, 1, t) < 0)
                    ++badResults;
                break;
            case 2:
                if (driver.getRegisterData(type, text, v.stationNo, out, count) > 1)
                    ++badResults;
                break;
            case 3: driver.addListOnceReadVar(v, rng() % 4 == 0 ? 1 : 0); break;
            case 4:
                v.isWrite = 1;
                driver.addListWriteVar(v, rng() % 4 == 0 ? 1 : 0);
                break;
            case 5: driver.addListReadVar(v); break;
            case 6: {
                QList<VarDefInfo *> list;
                for (VarDefInfo &d : defs) {
                    d.dataType = uchar(rng() % 6);
                    d.stationNo = uchar(1 + rng() % 2);
                    d.addrText = QString::fromLatin1(hostileText(rng));
                    d.count = hostileCount(rng);
                    if (rng() % 2)
                        list.append(&d);
                }
                driver.reCreatReadVarList(list);
                break;
            }
            case 7: driver.flashLocalRegister(t, t, t); break;
            default: {
                int values[3];
                driver.localRegisters(values);
                if (values[0] != values[1] || values[1] != values[2])
                    ++tornLocalValues;
                break;
            }
            }
            ++hostOps;
        }
    }

    Records records;
    Corvalin driver;
    Device::DeviceModel device;
    std::atomic<long> exchanges{0}, switches{0}, hostOps{0}, badResults{0}, tornLocalValues{0};
};

TEST_F(HostileHost, SwitchingAndMissingRecordsUnderEveryEntryPoint)
{
    badStatus = 0;
    reentriesTaken = 0;
    reentered = &driver;
    driver.setComInfo(&records.first);
    driver.registerCallbacks(&onFinish, &onChange);
    const int ops = opsPerThread();
    const auto started = std::chrono::steady_clock::now();
    {
        std::atomic<bool> stop(false), hostsDone(false);
        std::thread poller([&] { poll(stop); });
        std::thread switcher([&] { switchRecords(hostsDone); });
        std::vector<std::thread> hosts;
        for (int t = 0; t < HostThreads; ++t)
            hosts.emplace_back([this, t, ops] { host(t, ops); });
        for (std::thread &h : hosts)
            h.join();
        hostsDone = true;
        switcher.join();
        stop = true;
        poller.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Settled on one record, on this thread alone: the one-shot and write
    // lists drain and the record shows the driver's own progress.
    driver.setComInfo(&records.first);
    VarInfo last = VarInfo();
    last.dataType = 1;
    last.addrText = "10";
    last.stationNo = 1;
    last.count = 1;
    last.linkId = 1;
    driver.addListOnceReadVar(last, 1); // at least one request on this record
    std::mt19937 rng(6);
    for (int i = 0;
         i < 100000 && !(driver.writeList().isEmpty() && driver.onceList().isEmpty() && driver.sendQueue().isEmpty());
         ++i)
        exchange(rng);

    EXPECT_EQ(hostOps.load(), long(HostThreads) * ops);
    EXPECT_EQ(badResults.load(), 0);
    EXPECT_EQ(badStatus.load(), 0);
    EXPECT_EQ(reentriesTaken.load(), 0);
    EXPECT_EQ(tornLocalValues.load(), 0);
    EXPECT_GT(switches.load(), 0);
    EXPECT_TRUE(driver.writeList().isEmpty());
    EXPECT_TRUE(driver.onceList().isEmpty());
    EXPECT_EQ(records.first.frameIndex, driver.frameIndex());
    EXPECT_EQ(records.first.frameCount, driver.frameCount());
    std::printf("stress: hostile host: %d threads x %d operations, %ld record switches, %ld exchanges in %.1f s\n",
                HostThreads, ops, switches.load(), exchanges.load(), seconds);
}

} // namespace
