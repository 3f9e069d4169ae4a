// Concurrency stress: a poll thread runs the poll pair against the device
// model while host threads call the list and register entry points, a
// bounded number of times each. Checked: nothing deadlocks (a watchdog ends
// the run), every count returned is in range, every value read is 0 or one
// that was written to that register, and once the lists have drained, the
// device and the cache hold the last value each thread wrote (on a clean
// line) or a value that was written (on a line that loses replies).
//
// CORVALIN_STRESS_OPS sets the operations per host thread (default 3000).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "driver/CorvalinDriver.h"
#include "sim/DeviceModel.h"
#include "StressValues.h"

namespace {

const int HostThreads = 4;
const int OwnLink = 1;

std::atomic<int> finishCalls(0);
std::atomic<int> badFinishStatus(0);
std::atomic<int> changeCalls(0);
Corvalin *calledBack = nullptr;

// Callbacks run with the list lock held: reading the cache is allowed there.
void onFinish(int, int, int, int status)
{
    ++finishCalls;
    if (status != 1 && status != 2)
        ++badFinishStatus;
    QByteArray out;
    calledBack->getRegisterData(1, QString("1000"), 1, out, 1);
}
void onChange(QList<VarInfo> *, int, int)
{
    ++changeCalls;
}

int opsPerThread()
{
    const char *env = std::getenv("CORVALIN_STRESS_OPS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 3000;
}

bool isFailure(int code)
{
    return code != 0 && code != 1 && code != 100;
}

// Ends the process if the run does not finish in time: a deadlock.
class Watchdog
{
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; })) {
                std::fprintf(stderr, "stress: no end after %d s: deadlock\n", seconds);
                std::_Exit(3);
            }
        })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

struct Params
{
    int variant;
    bool faulty;
};

class Stress : public ::testing::TestWithParam<Params>
{
protected:
    void SetUp() override
    {
        com = ComInfo();
        com.blockLen = 8;
        com.stationNo = 1;
        com.retryLimit = 2;
        com.multiStation = 1;
        com.variant = GetParam().variant;
        com.linkId = OwnLink;
        com.writeMode = 2;
        driver.setComInfo(&com);
        calledBack = &driver;
        driver.registerCallbacks(&onFinish, &onChange);
        finishCalls = 0;
        badFinishStatus = 0;
        changeCalls = 0;
        for (const StressRegister &r : regs) {
            VarDefInfo d = VarDefInfo();
            d.dataType = uchar(r.dataType);
            d.stationNo = uchar(r.station);
            d.addrText = r.addrText();
            d.count = r.units();
            defs.push_back(d);
        }
    }

    QList<VarDefInfo *> definitions(std::mt19937 &rng)
    {
        QList<VarDefInfo *> list;
        const bool all = rng() % 2;
        for (VarDefInfo &d : defs) {
            if (all || rng() % 3 == 0)
                list.append(&d);
        }
        return list;
    }

    VarInfo varOf(const StressRegister &r)
    {
        VarInfo v = VarInfo();
        v.dataType = r.dataType;
        v.addrText = r.addrText();
        v.regAddr = r.regAddr;
        v.stationNo = r.station;
        v.count = r.units();
        v.linkId = OwnLink;
        return v;
    }

    // What the line does to a reply: on a faulty line a fifth are lost, and
    // a few arrive with a bad checksum or cut short.
    QByteArray carry(const QByteArray &reply, std::mt19937 &rng)
    {
        if (!GetParam().faulty || reply.isEmpty())
            return reply;
        const unsigned roll = rng() % 100;
        if (roll < 20)
            return QByteArray();
        if (roll < 25) {
            QByteArray bad = reply;
            bad[bad.size() - 1] = char(~bad.at(bad.size() - 1));
            return bad;
        }
        if (roll < 30)
            return reply.left(int(rng() % unsigned(reply.size())));
        return reply;
    }

    void pollUntil(const std::atomic<bool> &stop)
    {
        std::mt19937 rng(99);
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
        const QByteArray reply = carry(device.respond(frame->frame.left(frame->frameLen)), rng);
        const int code = driver.dataCom(reply, reply.size())->resultCode;
        ++exchanges;
        if (isFailure(code))
            ++failures;
        if (code < 0 || code > 182)
            ++badCodes;
        return true;
    }

    void hostThread(int t, int ops)
    {
        std::mt19937 rng(1000 + t);
        std::vector<const StressRegister *> mine, any;
        for (const StressRegister &r : regs) {
            any.push_back(&r);
            if (r.owner == t)
                mine.push_back(&r);
        }
        std::vector<unsigned> sequence(regs.size(), 0);
        for (int op = 0; op < ops; ++op) {
            const unsigned kind = rng() % 100;
            if (kind < 30) {
                // A screen writes a value: queued as write requests.
                const StressRegister &r = *mine[rng() % mine.size()];
                const QByteArray value = stressValue(r, ++sequence[r.id]);
                written.record(r, value);
                const int n =
                    driver.setRegisterData(QString("h"), r.dataType, r.addrText(), r.station, value, r.units(), 1, t);
                if (n < 1 || n > 1024)
                    ++badCounts;
            } else if (kind < 40) {
                const StressRegister &r = *mine[rng() % mine.size()];
                VarInfo v = varOf(r);
                v.isWrite = 1;
                v.ownerKind = 1;
                v.ownerId = t;
                v.value = stressValue(r, ++sequence[r.id]);
                if (r.dataType == 0)
                    v.value.append('\0'); // two bytes per unit, as SetRegisterData queues them
                written.record(r, v.value.left(r.bytes()));
                const int n = driver.addListWriteVar(v, 0);
                if (n < 1 || n > 1024)
                    ++badCounts;
            } else if (kind < 70) {
                const StressRegister &r = *any[rng() % any.size()];
                QByteArray out;
                if (driver.getRegisterData(r.dataType, r.addrText(), r.station, out, r.units()) != 1)
                    ++badCounts;
                ++reads;
                if (!written.plausible(r, out.left(r.bytes()))) {
                    ++implausible;
                    std::fprintf(stderr, "stress: register %d read %s\n", r.id, out.toHex().constData());
                }
            } else if (kind < 85) {
                const StressRegister &r = *any[rng() % any.size()];
                VarInfo v = varOf(r);
                v.ownerKind = 2;
                v.ownerId = t * 1000000 + op;
                const int n = driver.addListOnceReadVar(v, 0);
                ++onceRequests;
                if (n < 1 || n > 1024)
                    ++badCounts;
            } else if (kind < 95) {
                const int n = driver.addListReadVar(varOf(*any[rng() % any.size()]));
                if (n < 1)
                    ++badCounts;
                if (n > 300)
                    driver.reCreatReadVarList(definitions(rng));
            } else {
                const QList<VarDefInfo *> list = definitions(rng);
                const int n = driver.reCreatReadVarList(list);
                if (n < 0 || n > list.size())
                    ++badCounts;
            }
            ++hostOps;
        }
    }

    // The device's value of a register, in cache order.
    QByteArray deviceValue(const StressRegister &r) const
    {
        QByteArray out;
        switch (r.dataType) {
        case 0: out.append(char(device.statusBit(r.station, r.regAddr) ? 1 : 0)); break;
        case 1:
        case 3: {
            const quint16 v = device.value16(r.station, r.dataType, quint16(r.regAddr));
            out.append(char(v & 0xFF)).append(char(v >> 8));
            break;
        }
        case 5: {
            const float f = device.floatValue(r.station, quint16(r.regAddr));
            char b[4];
            std::memcpy(b, &f, 4);
            out = QByteArray(b, 4);
            break;
        }
        default: {
            const quint32 v = device.value32(r.station, r.dataType, quint16(r.regAddr));
            for (int i = 0; i < 4; ++i)
                out.append(char((v >> (8 * i)) & 0xFF));
            break;
        }
        }
        return out;
    }

    ComInfo com;
    Corvalin driver;
    Device::DeviceModel device;
    const std::vector<StressRegister> regs = stressRegisters(HostThreads);
    std::vector<VarDefInfo> defs;
    WrittenValues written{regs.size()};

    std::atomic<long> exchanges{0}, failures{0}, badCodes{0}, hostOps{0}, reads{0};
    std::atomic<long> badCounts{0}, implausible{0}, onceRequests{0};
    long concurrentExchanges = 0;
};

TEST_P(Stress, HostThreadsAgainstThePollThread)
{
    const int ops = opsPerThread();
    {
        Watchdog watchdog(240);
        std::atomic<bool> stop(false);
        std::thread poller([&] { pollUntil(stop); });
        std::vector<std::thread> hosts;
        for (int t = 0; t < HostThreads; ++t)
            hosts.emplace_back([this, t, ops] { hostThread(t, ops); });
        for (std::thread &h : hosts)
            h.join();
        stop = true;
        poller.join();
        concurrentExchanges = exchanges.load();

        // Drain what is still queued, on this thread alone now; a clean line
        // gets no failure, a lossy one is given up at times.
        std::mt19937 rng(7);
        for (int i = 0; i < 200000
             && !(driver.writeList().isEmpty() && driver.onceList().isEmpty() && driver.sendQueue().isEmpty());
             ++i)
            exchange(rng);
        // Then two full passes over the cyclic list, so that the cache has
        // read every register back.
        for (int i = 0; i < 2 * 5 * (driver.readList().size() + 1); ++i)
            exchange(rng);
    }

    EXPECT_EQ(hostOps.load(), long(HostThreads) * ops);
    EXPECT_EQ(badCodes.load(), 0);
    EXPECT_EQ(badCounts.load(), 0);
    EXPECT_EQ(implausible.load(), 0);
    EXPECT_EQ(badFinishStatus.load(), 0);
    EXPECT_TRUE(driver.writeList().isEmpty());
    EXPECT_TRUE(driver.onceList().isEmpty());
    EXPECT_LE(finishCalls.load(), onceRequests.load());
    EXPECT_GT(finishCalls.load(), 0);
    if (!GetParam().faulty)
        EXPECT_EQ(failures.load(), 0);
    else
        EXPECT_GT(failures.load(), 0);

    QList<VarDefInfo *> all;
    for (VarDefInfo &d : defs)
        all.append(&d);
    driver.reCreatReadVarList(all);
    std::mt19937 rng(8);
    for (int i = 0; i < 8 * (all.size() + 1); ++i)
        exchange(rng);

    int lastHeld = 0;
    for (const StressRegister &r : regs) {
        const QByteArray last = written.last(r);
        const QByteArray onDevice = deviceValue(r);
        QByteArray cached;
        driver.getRegisterData(r.dataType, r.addrText(), r.station, cached, r.units());
        cached = cached.left(r.bytes());
        if (!GetParam().faulty) {
            // Nothing is lost on a clean line: the last write is what stays.
            if (!last.isEmpty()) {
                EXPECT_EQ(onDevice.toHex(), last.toHex()) << r.id;
            }
        } else {
            EXPECT_TRUE(written.plausible(r, onDevice)) << r.id << " " << onDevice.toHex().constData();
        }
        if (onDevice == last)
            ++lastHeld;
        // The cache agrees with the device once the reads have come back
        // (a lossy line may have given up the last of them).
        if (!GetParam().faulty)
            EXPECT_EQ(cached.toHex(), onDevice.toHex()) << r.id;
        else
            EXPECT_TRUE(written.plausible(r, cached)) << r.id;
    }
    std::printf("stress: variant %d%s: %d host threads x %d operations, %ld exchanges (%ld while the host "
                "threads ran), %ld failed, %ld values read, %d of %d registers hold their last write\n",
                GetParam().variant, GetParam().faulty ? ", lossy line" : "", HostThreads, ops, exchanges.load(),
                concurrentExchanges, failures.load(), reads.load(), lastHeld, int(regs.size()));
}

INSTANTIATE_TEST_SUITE_P(Lines, Stress,
                         ::testing::Values(Params{0, false}, Params{1, false}, Params{0, true}, Params{1, true}),
                         [](const ::testing::TestParamInfo<Params> &info) {
                             return std::string(info.param.variant ? "VariantB" : "VariantA")
                                 + (info.param.faulty ? "Lossy" : "Clean");
                         });

} // namespace
