// What the micro benchmarks share: a driver object with link settings, the
// variables and replies a well-behaved device would see and give, and the
// sizes every benchmark runs at.
#ifndef CORVALIN_BENCH_BENCHSUPPORT_H
#define CORVALIN_BENCH_BENCHSUPPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "corvalin/CorvalinApi.h"
#include "driver/CorvalinDriver.h"
#include "tests/support/DeviceReplies.h"
#include "tests/support/Records.h"

// Timed work kept out of line, so that an instruction count (callgrind) can
// be divided by the number of calls.
#define BENCH_NOINLINE __attribute__((noinline))

namespace Bench {

// The fastest of the repetitions, beside the mean and median: other work on
// the machine only ever slows a run down, so the fastest is the best
// estimate of the driver's own cost.
inline double fastest(const std::vector<double> &runs)
{
    return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

inline void withFastest(benchmark::internal::Benchmark *b)
{
    b->ComputeStatistics("min", fastest);
}

// 10, 100, ..., 100,000: variables in the cyclic list, entries in the
// register cache or in a list, definitions in a rebuild.
inline void sizes(benchmark::internal::Benchmark *b)
{
    withFastest(b);
    b->RangeMultiplier(10)->Range(10, 100000);
}

// A prime step through the addresses: neighbouring lookups land on entries
// created far apart, as a screen of unrelated values would.
const int Stride = 7919;

inline int nextIndex(int index, int size)
{
    return int((qint64(index) + Stride) % size);
}

inline void ignoreFinish(int, int, int, int) {}
inline void ignoreChange(QList<VarInfo> *, int, int) {}

inline ComInfo linkSettings(int variant)
{
    ComInfo com = ComInfo();
    com.blockLen = 4;
    com.stationNo = 1;
    com.retryLimit = 2;
    com.multiStation = 1;
    com.variant = variant;
    com.writeMode = 0;
    return com;
}

// A driver on its own link settings; both live as long as the benchmark
// keeps the object.
struct Link
{
    explicit Link(int variant = 0) : com(linkSettings(variant)), driver(new Corvalin)
    {
        driver->setComInfo(&com);
        driver->registerCallbacks(&ignoreFinish, &ignoreChange);
    }
    ComInfo com;
    std::unique_ptr<Corvalin> driver;
};

// The register address of the index-th variable: 0xA00000 plus the index's
// decimal digits as hexadecimal digits, so that every address text has six
// characters, one of them a letter ("A00000" to "A99999"), and parsing a text
// costs the same at every size. One more than an even index's address is
// never another index's address, so 32-bit values at even indexes do not
// overlap.
inline int registerAddress(int index)
{
    int bcd = 0;
    for (int shift = 0; index > 0; index /= 10, shift += 4)
        bcd |= (index % 10) << shift;
    return 0xA00000 | bcd;
}

inline QString addressText(int dataType, int regAddr)
{
    return dataType == 0 ? QString::number(regAddr) : QString::number(regAddr, 16).toUpper();
}

inline VarInfo variable(int dataType, int regAddr, int stationNo, int count)
{
    VarInfo v = Records::withOwner(Records::variable(dataType, regAddr, stationNo, count), 0, -1);
    v.addrText = addressText(dataType, regAddr);
    return v;
}

using DeviceReplies::readReply;

// The replies a device gives, made once so that a benchmark times only the
// driver: 0x1234 for 16-bit reads, 12.5 (fraction word 5, integer word 12)
// for the long reads, and the single "O" that acknowledges a variant A write.
struct Replies
{
    Replies()
        : shortRead(readReply(13, QByteArray::fromHex("1234")))
        , longRead(readReply(15, QByteArray::fromHex("0005000C")))
        , writeAck(1, 'O')
    {}

    const QByteArray &forFrame(const FrameInfo &frame) const
    {
        if (frame.var.isWrite == 1)
            return writeAck;
        return frame.replyLen == 13 ? shortRead : longRead;
    }

    QByteArray shortRead;
    QByteArray longRead;
    QByteArray writeAck;
};

// One poll pair as the host runs it: the next frame, then its reply.
// Returns the result code, or -1 when there was nothing to send.
inline int pollPair(Corvalin &driver, const Replies &replies)
{
    const FrameInfo *frame = driver.comCommunication();
    if (!frame)
        return -1;
    const QByteArray &reply = replies.forFrame(*frame);
    return driver.dataCom(reply, reply.size())->resultCode;
}

// One prepared setup at a time, kept between the calls Google Benchmark
// makes of the same benchmark while it settles the iteration count and
// repeats it. Another benchmark or size replaces it; the old setup is freed
// first, so that only one large setup lives at a time.
struct PreparedBase
{
    virtual ~PreparedBase() {}
};

template <typename T>
struct PreparedHolder : PreparedBase
{
    explicit PreparedHolder(T *made) : object(made) {}
    std::unique_ptr<T> object;
};

inline std::unique_ptr<PreparedBase> &preparedSlot()
{
    static std::unique_ptr<PreparedBase> slot;
    return slot;
}

inline std::string &preparedKey()
{
    static std::string key;
    return key;
}

template <typename T, typename Make>
T &prepared(const char *benchmarkName, const benchmark::State &state, Make make)
{
    const std::string key = std::string(benchmarkName) + "/" + std::to_string(state.range(0));
    if (!preparedSlot() || preparedKey() != key) {
        preparedSlot().reset();
        preparedSlot().reset(new PreparedHolder<T>(make(int(state.range(0)))));
        preparedKey() = key;
    }
    return *static_cast<PreparedHolder<T> &>(*preparedSlot()).object;
}

} // namespace Bench

#endif
