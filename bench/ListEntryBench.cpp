// AddListWriteVar merging and AddListOnceReadVar de-duplication against the
// number of entries already waiting in the list. The lists are filled with
// mode 1, which has no limit, so they can hold more than the 1024 entries at
// which merged writes and split one-shot blocks stop being appended.
#include "BenchSupport.h"

namespace {

using namespace Bench;

const int ListLimit = 1024;

// size queued 16-bit writes of one station, each to its own register.
Link *fullWriteList(int size)
{
    Link *link = new Link;
    for (int a = 0; a < size; ++a) {
        VarInfo w = variable(1, registerAddress(a), 1, 1);
        w.isWrite = 1;
        w.value = QByteArray::fromHex("3412");
        link->driver->addListWriteVar(w, 1);
    }
    return link;
}

BENCH_NOINLINE int writeVarIteration(Corvalin &driver, const VarInfo &write)
{
    return driver.addListWriteVar(write, 0);
}

BENCH_NOINLINE int onceReadIteration(Corvalin &driver, VarInfo &read)
{
    return driver.addListOnceReadVar(read, 0);
}

// A write to the register of the last entry: the walk passes every entry
// before it finds the one to overwrite. The list keeps its size.
void BM_AddListWriteVar_MergeLast(benchmark::State &state)
{
    Link &link = prepared<Link>(__func__, state, fullWriteList);
    const int size = int(state.range(0));
    VarInfo w = variable(1, registerAddress(size - 1), 1, 1);
    w.isWrite = 1;
    w.value = QByteArray::fromHex("7856");
    int count = 0;
    for (auto _ : state)
        count = writeVarIteration(*link.driver, w);
    if (count != size)
        state.SkipWithError("the write list changed its size");
    state.SetItemsProcessed(state.iterations());
}

// A write that matches no entry of a list at or beyond the limit: the walk
// passes every entry, then the write is dropped.
void BM_AddListWriteVar_DropOnFull(benchmark::State &state)
{
    Link &link = prepared<Link>(__func__, state, fullWriteList);
    const int size = int(state.range(0));
    VarInfo w = variable(1, registerAddress(size), 1, 1);
    w.isWrite = 1;
    w.value = QByteArray::fromHex("7856");
    int count = 0;
    for (auto _ : state)
        count = writeVarIteration(*link.driver, w);
    if (count != size)
        state.SkipWithError("the write list changed its size");
    state.SetItemsProcessed(state.iterations());
}

// size one-shot reads of one requester, each of its own register.
Link *fullOnceList(int size)
{
    Link *link = new Link;
    for (int a = 0; a < size; ++a) {
        VarInfo r = variable(1, registerAddress(a), 1, 1);
        link->driver->addListOnceReadVar(r, 1);
    }
    return link;
}

// The same requester asks again for the register of the last entry: below
// the limit every entry is compared before the block is found covered; at
// the limit no block can be added, covered or not.
void BM_AddListOnceReadVar_Duplicate(benchmark::State &state)
{
    Link &link = prepared<Link>(__func__, state, fullOnceList);
    const int size = int(state.range(0));
    const VarInfo request = variable(1, registerAddress(size - 1), 1, 1);
    VarInfo var = request;
    int count = 0;
    for (auto _ : state)
        count = onceReadIteration(*link.driver, var); // var ends as it began
    if (count != size)
        state.SkipWithError("the one-shot list changed its size");
    state.SetItemsProcessed(state.iterations());
}

void beyondLimit(benchmark::internal::Benchmark *b)
{
    withFastest(b);
    b->Arg(ListLimit)->Arg(10000)->Arg(100000);
}

BENCHMARK(BM_AddListWriteVar_MergeLast)->Apply(sizes);
BENCHMARK(BM_AddListWriteVar_DropOnFull)->Apply(beyondLimit);
BENCHMARK(BM_AddListOnceReadVar_Duplicate)->Apply(sizes);

} // namespace
