// ReCreatReadVarList against the number of definitions the host hands over.
// Every definition is a distinct valid 16-bit read, so each one is checked
// against all reads taken before it and then taken itself: the rebuild's
// largest amount of work for its size. The host hands over the same
// definitions every time, as one that reloads its variables mostly does (the
// rebuild then parses no address text again); in the _NewTexts variant every
// rebuild gets definitions whose texts are other strings than the last ones.
#include "BenchSupport.h"

#include <vector>

namespace {

using namespace Bench;

struct Definitions : Link
{
    std::vector<VarDefInfo> records;
    QList<VarDefInfo *> list;
};

void fill(Definitions *defs, int size)
{
    defs->records.resize(size);
    for (int a = 0; a < size; ++a) {
        VarDefInfo &def = defs->records[a];
        def = VarDefInfo();
        def.dataType = 1;
        def.stationNo = 1;
        def.addrText = addressText(1, registerAddress(a));
        def.hostText = QString::fromLatin1("D%1").arg(a, 6, 10, QLatin1Char('0'));
        def.count = 1;
        defs->list.append(&def);
    }
}

Definitions *definitions(int size)
{
    Definitions *defs = new Definitions;
    fill(defs, size);
    // Every timed rebuild then replaces a list of full size.
    defs->driver->reCreatReadVarList(defs->list);
    return defs;
}

// Two sets of the same definitions made apart, so that no text of one is a
// string of the other.
struct TwoSets : Link
{
    Definitions sets[2];
};

TwoSets *twoSets(int size)
{
    TwoSets *two = new TwoSets;
    fill(&two->sets[0], size);
    fill(&two->sets[1], size);
    two->driver->reCreatReadVarList(two->sets[1].list);
    return two;
}

BENCH_NOINLINE int rebuildIteration(Corvalin &driver, const QList<VarDefInfo *> &list)
{
    return driver.reCreatReadVarList(list);
}

void BM_ReCreatReadVarList(benchmark::State &state)
{
    Definitions &defs = prepared<Definitions>(__func__, state, definitions);
    const int size = int(state.range(0));
    int count = 0;
    for (auto _ : state)
        count = rebuildIteration(*defs.driver, defs.list);
    if (count != size)
        state.SkipWithError("the rebuild did not take every definition");
    state.SetItemsProcessed(state.iterations() * size);
}

void BM_ReCreatReadVarList_NewTexts(benchmark::State &state)
{
    TwoSets &two = prepared<TwoSets>(__func__, state, twoSets);
    const int size = int(state.range(0));
    int count = 0;
    int next = 0;
    for (auto _ : state) {
        count = rebuildIteration(*two.driver, two.sets[next].list);
        next = 1 - next;
    }
    if (count != size)
        state.SkipWithError("the rebuild did not take every definition");
    state.SetItemsProcessed(state.iterations() * size);
}

BENCHMARK(BM_ReCreatReadVarList)->Apply(sizes);
BENCHMARK(BM_ReCreatReadVarList_NewTexts)->Apply(sizes);

} // namespace
