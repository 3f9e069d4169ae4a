// The cost of one poll pair (ComCommunication, then DataCom with the reply at
// hand) against the number of variables in the cyclic read list. Every setup
// first runs one whole pass, so the register cache holds an entry for every
// value polled and each timed pair meets a cache of full size.
#include "BenchSupport.h"

#include <vector>

namespace {

using namespace Bench;

struct CyclicLink : Link
{
    explicit CyclicLink(int variant) : Link(variant) {}
    Replies replies;
    std::vector<VarInfo> writes; // for the write benchmark
    bool healthy = true;         // every warm-up pair succeeded
};

// A frame carries one byte of station number, so a line has at most 256
// stations to spread bit variables over.
const int WireStations = 256;

// The cyclic list of size variables of one type (32-bit values take two
// registers each). Bit variables go round the 256 stations, or, with
// ownStation, each gets a station of its own: a bit read fetches and caches
// all 13 status bits of its station, so the cache then holds 13 entries per
// variable.
CyclicLink *cyclicLink(int size, int variant, int dataType, bool ownStation = false)
{
    CyclicLink *link = new CyclicLink(variant);
    const int width = dataType == 2 || dataType == 4 || dataType == 5 ? 2 : 1;
    for (int i = 0; i < size; ++i) {
        if (dataType == 0)
            link->driver->addListReadVar(variable(0, 25, ownStation ? i : i % WireStations, 1));
        else
            link->driver->addListReadVar(variable(dataType, registerAddress(width * i), 1, width));
    }
    const int pairsPerPass = size * (dataType == 0 && variant == 0 ? 5 : 1);
    for (int i = 0; i < pairsPerPass; ++i)
        link->healthy = pollPair(*link->driver, link->replies) == ResultOk && link->healthy;
    return link;
}

void reportPairs(benchmark::State &state, int pairsPerIteration)
{
    state.SetItemsProcessed(state.iterations() * pairsPerIteration);
}

// One timed iteration: a request of Frames frames, read or written. Kept
// out of line so that an instruction count (callgrind) can be split by call.
BENCH_NOINLINE int readIteration(Corvalin &driver, const Replies &replies, int frames)
{
    int codes = 0;
    for (int f = 0; f < frames; ++f)
        codes += pollPair(driver, replies);
    return codes;
}

template <int Variant, int DataType, int Frames, bool OwnStation = false>
void pollRead(benchmark::State &state, const char *name)
{
    CyclicLink &link =
        prepared<CyclicLink>(name, state, [](int size) { return cyclicLink(size, Variant, DataType, OwnStation); });
    if (!link.healthy) {
        state.SkipWithError("the warm-up pass did not succeed");
        return;
    }
    Corvalin &driver = *link.driver;
    int codes = 0;
    for (auto _ : state)
        codes += readIteration(driver, link.replies, Frames);
    benchmark::DoNotOptimize(codes);
    if (codes != int(state.iterations()) * Frames)
        state.SkipWithError("a poll pair did not succeed");
    reportPairs(state, Frames);
}

void BM_PollPair_Read16(benchmark::State &state)
{
    pollRead<0, 1, 1>(state, __func__);
}
void BM_PollPair_Read32(benchmark::State &state)
{
    pollRead<0, 2, 1>(state, __func__);
}
void BM_PollPair_ReadFloat(benchmark::State &state)
{
    pollRead<0, 5, 1>(state, __func__);
}
// One iteration is the whole request: five frames, five pairs.
void BM_PollPair_BitRead5(benchmark::State &state)
{
    pollRead<0, 0, 5>(state, __func__);
}
void BM_PollPair_BitRead5OwnStation(benchmark::State &state)
{
    pollRead<0, 0, 5, true>(state, __func__);
}
void BM_PollPair_ReadB16(benchmark::State &state)
{
    pollRead<1, 1, 1>(state, __func__);
}

// A poll pair and then the value read back, as a host shows what a reply
// has just stored: the same entry looked up twice in a row.
BENCH_NOINLINE int readBackIteration(Corvalin &driver, const Replies &replies, QByteArray &out)
{
    const FrameInfo *frame = driver.comCommunication();
    if (!frame)
        return -1;
    const QString text = frame->var.addrText;
    const QByteArray &reply = replies.forFrame(*frame);
    const int code = driver.dataCom(reply, reply.size())->resultCode;
    out.truncate(0);
    return code == ResultOk && driver.getRegisterData(1, text, 1, out, 1) == 1 ? 1 : 0;
}

void BM_PollPair_Read16ThenValue(benchmark::State &state)
{
    CyclicLink &link = prepared<CyclicLink>(__func__, state, [](int size) { return cyclicLink(size, 0, 1); });
    if (!link.healthy) {
        state.SkipWithError("the warm-up pass did not succeed");
        return;
    }
    QByteArray out;
    out.reserve(4);
    int done = 0;
    for (auto _ : state)
        done += readBackIteration(*link.driver, link.replies, out);
    if (done != int(state.iterations()))
        state.SkipWithError("a poll pair or a read back did not succeed");
    reportPairs(state, 1);
}

// A variant A 16-bit write as a host makes it: queued with AddListWriteVar
// (mode 1), then the poll pair that sends it and takes the "O". After five
// writes in a row the scheduler gives the cyclic list its turn; that read is
// answered inside the iteration, so one iteration in six holds a read pair
// too. The written registers are those of the cyclic list, so the cache keeps
// its size: in list order, or scattered (a prime step through the list), as
// a screen writing unrelated values would.
BENCH_NOINLINE int writeIteration(Corvalin &driver, const Replies &replies, const VarInfo &write)
{
    driver.addListWriteVar(write, 1);
    int failures = 0;
    do {
        failures += pollPair(driver, replies) != ResultOk;
    } while (driver.result().listKind != 1);
    return failures;
}

template <bool Scattered>
void pollWrite(benchmark::State &state, const char *name)
{
    CyclicLink &link = prepared<CyclicLink>(name, state, [](int size) {
        CyclicLink *made = cyclicLink(size, 0, 1);
        for (int i = 0, a = 0; i < size; ++i, a = Scattered ? nextIndex(a, size) : i + 1) {
            VarInfo w = variable(1, registerAddress(a), 1, 1);
            w.isWrite = 1;
            w.value = QByteArray::fromHex("3412");
            made->writes.push_back(w);
        }
        return made;
    });
    if (!link.healthy) {
        state.SkipWithError("the warm-up pass did not succeed");
        return;
    }
    Corvalin &driver = *link.driver;
    const int size = int(link.writes.size());
    int next = 0;
    int failures = 0;
    for (auto _ : state) {
        failures += writeIteration(driver, link.replies, link.writes[next]);
        next = next + 1 == size ? 0 : next + 1;
    }
    if (failures != 0)
        state.SkipWithError("a poll pair did not succeed");
    reportPairs(state, 1);
}

void BM_PollPair_WriteA16(benchmark::State &state)
{
    pollWrite<false>(state, __func__);
}
void BM_PollPair_WriteA16Scattered(benchmark::State &state)
{
    pollWrite<true>(state, __func__);
}

BENCHMARK(BM_PollPair_Read16)->Apply(sizes);
BENCHMARK(BM_PollPair_Read32)->Apply(sizes);
BENCHMARK(BM_PollPair_ReadFloat)->Apply(sizes);
BENCHMARK(BM_PollPair_BitRead5)->Apply(sizes);
BENCHMARK(BM_PollPair_BitRead5OwnStation)->Apply(sizes);
BENCHMARK(BM_PollPair_WriteA16)->Apply(sizes);
BENCHMARK(BM_PollPair_WriteA16Scattered)->Apply(sizes);
BENCHMARK(BM_PollPair_ReadB16)->Apply(sizes);
BENCHMARK(BM_PollPair_Read16ThenValue)->Apply(sizes);

} // namespace
